# Actisense's own readers of a gateway's data server on a loopback port: the SDK's BDTP decoder,
# then n2kreceiver's summarize_bstd0 for each BST-D0 message and candirect's decode_bst95 for each
# BST-95 frame. Prints, for each of the first COUNT of them, one line
# "D0|95 prio pgn src dst data(hex)", then ends.
#   ACTISENSE_SDK=... python3 read-bst.py PORT COUNT
import socket
import sys

from sdk import candirect, n2kreceiver

port, count = int(sys.argv[1]), int(sys.argv[2])
decoder = candirect.BDTPDecoder()
read = 0
with socket.create_connection(('127.0.0.1', port), timeout=20) as connection:
    while read < count:
        chunk = connection.recv(4096)
        if not chunk:
            sys.exit('read-bst: the server closed after %d of %d' % (read, count))
        for frame in decoder.feed(chunk):
            if read == count:
                break
            if frame[0] == 0xD0:
                message = n2kreceiver.summarize_bstd0(frame)
                data = message['data_hex'].replace(' ', '').lower()
                kind = 'D0'
            elif frame[0] == 0x95:
                message = candirect.decode_bst95(frame)
                data = message['data'].hex()
                kind = '95'
            else:
                continue
            print(kind, message['priority'], message['pgn'], message['source'], message['destination'], data,
                  flush=True)
            read += 1
