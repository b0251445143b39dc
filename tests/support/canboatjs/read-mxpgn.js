// canboatjs's $MXPGN parser reading a MiniPlex's sentences from a TCP server on a loopback port:
// prints, for each of the first COUNT $MXPGN sentences (bare or in a TAG block; other sentences
// are passed over), one line "prio pgn src data(hex)" as parseMXPGN reads it, the data the
// last byte first as a MiniPlex writes it (littleEndianMXPGN), then ends.
//   node read-mxpgn.js PORT COUNT
const net = require('net')
const readline = require('readline')
const { isMXPGN, parseMXPGN } = require('@canboat/canboatjs/dist/stringMsg')

const [port, count] = process.argv.slice(2).map(Number)
let read = 0

const socket = net.connect(port, '127.0.0.1')
socket.on('error', (error) => {
  console.error(`read-mxpgn: ${error.message}`)
  process.exit(1)
})
readline.createInterface({ input: socket }).on('line', (line) => {
  if (!isMXPGN(line) || read === count) return
  const frame = parseMXPGN(line, { littleEndianMXPGN: true })
  console.log(`${frame.prio} ${frame.pgn} ${frame.src} ${frame.data.toString('hex')}`)
  if (++read === count) {
    socket.destroy()
    process.exit(0)
  }
})
