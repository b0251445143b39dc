// canboatjs reading an iKonvert's lines (parseN2kString, which takes them with parsePDGY) from its
// serial device: puts it on the bus as canboat's ikonvert-serial does, then prints, for each of
// the first COUNT messages, one line "PGN PRIORITY SOURCE DESTINATION PAYLOAD(hexadecimal)" as
// canboatjs reads it, then ends.
//   node read-ikonvert.js DEVICE COUNT
const fs = require('fs')
const readline = require('readline')
const { parseN2kString } = require('@canboat/canboatjs')

const [device, countText] = process.argv.slice(2)
const count = Number(countText)
const fd = fs.openSync(device, 'r+')
fs.writeSync(fd, '$PDGY,N2NET_OFFLINE\r\n$PDGY,N2NET_INIT,ALL\r\n')
let messages = 0
readline.createInterface({ input: fs.createReadStream(null, { fd }) }).on('line', (line) => {
  if (!line.startsWith('!PDGY')) return
  const message = parseN2kString(line.trim())
  if (!message || message.error) {
    console.error(`read-ikonvert: canboatjs refused ${line}`)
    process.exit(1)
  }
  console.log(`${message.pgn} ${message.prio} ${message.src} ${message.dst} ${message.data.toString('hex')}`)
  if (++messages === count) process.exit(0)
})
