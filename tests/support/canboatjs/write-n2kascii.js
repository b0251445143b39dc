// A message gateway of canboatjs's own: serves on a loopback port, to the first client, one N2K
// ASCII line for each message given as PGN,PRIORITY,SOURCE,DESTINATION,PAYLOAD (hexadecimal),
// as canboatjs writes them (encodeActisenseN2KACSII), each ended by LF. Says "port N" once it
// listens, then each line it wrote; stays until stopped.
//   node write-n2kascii.js MESSAGE...
const net = require('net')
const { encodeActisenseN2KACSII } = require('@canboat/canboatjs')

const lines = process.argv.slice(2).map((message) => {
  const [pgn, prio, src, dst, payload] = message.split(',')
  return encodeActisenseN2KACSII({
    pgn: Number(pgn),
    prio: Number(prio),
    src: Number(src),
    dst: Number(dst),
    data: Buffer.from(payload, 'hex')
  })
})

const server = net.createServer((client) => {
  server.close()
  client.write(lines.map((line) => line + '\n').join(''))
  lines.forEach((line) => console.log(line))
})
server.listen(0, '127.0.0.1', () => console.log(`port ${server.address().port}`))
