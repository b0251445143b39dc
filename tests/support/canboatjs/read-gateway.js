// canboatjs's YDGW-02 parser reading a gateway's RAW lines from a TCP server on a loopback port:
// prints, for each of the first COUNT PGN 127250 vessel headings, one line
// "src prio sid heading(rad) reference" as canboatjs decodes it, then ends.
//   node read-gateway.js PORT COUNT
const net = require('net')
const readline = require('readline')
const { FromPgn } = require('@canboat/canboatjs')

const [port, count] = process.argv.slice(2).map(Number)
const parser = new FromPgn()
let headings = 0

const socket = net.connect(port, '127.0.0.1')
socket.on('error', (error) => {
  console.error(`read-gateway: ${error.message}`)
  process.exit(1)
})
readline.createInterface({ input: socket }).on('line', (line) => {
  const decoded = parser.parseString(line)
  if (!decoded || decoded.pgn !== 127250 || headings === count) return
  const { sid, heading, reference } = decoded.fields
  console.log(`${decoded.src} ${decoded.prio} ${sid} ${heading} ${reference}`)
  if (++headings === count) {
    socket.destroy()
    process.exit(0)
  }
})
