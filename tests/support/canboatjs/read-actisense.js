// canboatjs's NGT-1 reader (ActisenseStream, dist/actisense-serial) on a gateway's serial device:
// tells the gateway to pass every PGN with the startup command canboatjs sends, composed by
// canboatjs, then prints, for each of the first COUNT messages, one line
// "PGN PRIORITY SOURCE DESTINATION PAYLOAD(hexadecimal)" as canboatjs reads it, then ends.
//   node read-actisense.js DEVICE COUNT
const EventEmitter = require('events')
const fs = require('fs')
const { ActisenseStream, composeMessage } = require('@canboat/canboatjs/dist/actisense-serial')

const [device, countText] = process.argv.slice(2)
const count = Number(countText)
const fd = fs.openSync(device, 'r+')
const receiveAll = Buffer.from([0x11, 0x02, 0x00])
fs.writeSync(fd, composeMessage(0xa1, receiveAll, receiveAll.length))

// Its reader without a serial port of its own: the bytes are written to it.
const app = new EventEmitter()
app.setProviderStatus = () => {}
app.setProviderError = (id, message) => console.error(`read-actisense: ${message}`)
const reader = new ActisenseStream({ app, fromFile: true, plainText: true })
let messages = 0
reader.on('data', (line) => {
  // "TIME,PRIORITY,PGN,SOURCE,DESTINATION,LENGTH,BYTE,..."
  const [, prio, pgn, src, dst, , ...bytes] = line.split(',')
  console.log(`${pgn} ${prio} ${src} ${dst} ${bytes.join('')}`)
  if (++messages === count) process.exit(0)
})
fs.createReadStream(null, { fd }).pipe(reader)
