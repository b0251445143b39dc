// NGT-1 frames as canboatjs composes them (composeMessage, dist/actisense-serial): for each
// message given as PGN,PRIORITY,SOURCE,DESTINATION,PAYLOAD (hexadecimal), prints the frame of a
// received message (0x93: priority, PGN in 3 bytes little-endian, destination, source, a 4-byte
// millisecond clock, length, payload) in hexadecimal, one a line.
//   node compose-actisense.js MESSAGE...
const { composeMessage } = require('@canboat/canboatjs/dist/actisense-serial')

let milliseconds = 1000
for (const message of process.argv.slice(2)) {
  const [pgn, prio, src, dst, payload] = message.split(',')
  const data = Buffer.from(payload, 'hex')
  const header = Buffer.alloc(11)
  header.writeUInt8(Number(prio), 0)
  header.writeUIntLE(Number(pgn), 1, 3)
  header.writeUInt8(Number(dst), 4)
  header.writeUInt8(Number(src), 5)
  header.writeUInt32LE(milliseconds++, 6)
  header.writeUInt8(data.length, 10)
  const body = Buffer.concat([header, data])
  console.log(composeMessage(0x93, body, body.length).toString('hex'))
}
