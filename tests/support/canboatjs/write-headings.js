// A gateway of canboatjs's own: serves on a loopback port, to the first client, one PGN 127250
// vessel heading line for each heading given in whole degrees, as canboatjs writes them
// (pgnToYdgwFullRawFormat, lower-case digits), each ended by CR LF. Says "port N" once it
// listens, then each line it wrote; stays until stopped.
//   node write-headings.js DEGREES...
const net = require('net')
const { pgnToYdgwFullRawFormat } = require('@canboat/canboatjs')

const degrees = process.argv.slice(2).map(Number)
const lines = degrees.flatMap((heading, sid) =>
  pgnToYdgwFullRawFormat({
    pgn: 127250,
    prio: 2,
    src: 0,
    dst: 255,
    fields: { SID: sid, Heading: (heading * Math.PI) / 180, Reference: 'True' }
  })
)

const server = net.createServer((client) => {
  server.close()
  client.write(lines.map((line) => line + '\r\n').join(''))
  lines.forEach((line) => console.log(line))
})
server.listen(0, '127.0.0.1', () => console.log(`port ${server.address().port}`))
