# A gateway's data server of Actisense's own composition: serves on a loopback port, to the first
# client, one datagram for each message given as D0,PGN,DATA (n2ksender's generate_bstd0, which
# picks the priority and source itself) or 95,PGN,PRIORITY,SOURCE,DESTINATION,DATA (candirect's
# encode_bst95, received from the bus), BDTP-framed. Says "port N" once it listens, then, once
# written, each datagram as n2kreceiver's and candirect's readers read it back:
# "prio pgn src dst data(hex)".
#   ACTISENSE_SDK=... python3 compose-bst.py D0,PGN,DATA|95,PGN,PRIORITY,SOURCE,DESTINATION,DATA...
import random
import socket
import sys

from sdk import candirect, n2kreceiver, n2ksender

random.seed(1)
wire = b''
summaries = []
for given in sys.argv[1:]:
    fields = given.split(',')
    if fields[0] == 'D0':
        datagram = n2ksender.MessageGenerator.generate_bstd0(int(fields[1]), 0, bytes.fromhex(fields[2]))
        wire += n2ksender.BDTPEncoder.encode(datagram)
        message = n2kreceiver.summarize_bstd0(datagram)
        data = message['data_hex'].replace(' ', '').lower()
    else:
        pgn, priority, source, destination = (int(value) for value in fields[1:5])
        sent = candirect.encode_bst95(pgn, priority, source, destination, bytes.fromhex(fields[5]),
                                      direction=candirect.DIR_RX)
        wire += sent
        message = candirect.decode_bst95(candirect.BDTPDecoder().feed(sent)[0])
        data = message['data'].hex()
    summaries.append('%d %d %d %d %s' % (message['priority'], message['pgn'], message['source'],
                                         message['destination'], data))

server = socket.create_server(('127.0.0.1', 0))
print('port %d' % server.getsockname()[1], flush=True)
server.settimeout(20)
client, _ = server.accept()
client.sendall(wire)
for summary in summaries:
    print(summary, flush=True)
client.close()
