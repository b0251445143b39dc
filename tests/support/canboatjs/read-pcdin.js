// canboatjs's $PCDIN parser reading a SeaSmart gateway's sentences from a TCP server on a loopback
// port: prints, for each of the first COUNT $PCDIN sentences (bare or in a TAG block; other
// sentences are passed over), one line "prio pgn dst src data(hex)" as parsePCDIN reads it, then
// ends.
//   node read-pcdin.js PORT COUNT
const net = require('net')
const readline = require('readline')
const { isPCDIN, parsePCDIN } = require('@canboat/canboatjs/dist/stringMsg')

const [port, count] = process.argv.slice(2).map(Number)
let read = 0

const socket = net.connect(port, '127.0.0.1')
socket.on('error', (error) => {
  console.error(`read-pcdin: ${error.message}`)
  process.exit(1)
})
readline.createInterface({ input: socket }).on('line', (line) => {
  if (!isPCDIN(line) || read === count) return
  const message = parsePCDIN(line)
  console.log(`${message.prio} ${message.pgn} ${message.dst} ${message.src} ${message.data.toString('hex')}`)
  if (++read === count) {
    socket.destroy()
    process.exit(0)
  }
})
