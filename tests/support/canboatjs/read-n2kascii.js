// canboatjs's reader of N2K ASCII lines (parseActisenseN2KASCII) on a gateway's TCP server on a
// loopback port: prints, for each of the first COUNT lines, "pgn prio src dst payload" (payload
// in lower-case hexadecimal) as canboatjs reads it, then ends.
//   node read-n2kascii.js PORT COUNT
const net = require('net')
const readline = require('readline')
const { parseActisenseN2KASCII } = require('@canboat/canboatjs/dist/stringMsg')

const [port, count] = process.argv.slice(2).map(Number)
let lines = 0

const socket = net.connect(port, '127.0.0.1')
socket.on('error', (error) => {
  console.error(`read-n2kascii: ${error.message}`)
  process.exit(1)
})
readline.createInterface({ input: socket }).on('line', (line) => {
  if (lines === count) return
  const { pgn, prio, src, dst, data } = parseActisenseN2KASCII(line)
  console.log(`${pgn} ${prio} ${src} ${dst} ${data.toString('hex')}`)
  if (++lines === count) {
    socket.destroy()
    process.exit(0)
  }
})
