// canboatjs's readers of canboat's PLAIN and FAST text (parseN2kString) and of Actisense's EBL
// logs (ActisenseStream with the ESC escapes of a file; without them for a serial line's bytes,
// dle) on a capture: prints each frame the bus carried, IIIIIIII#BBBB... in upper case, a line
// each: a message of more than 8 bytes, of PGN 126720, of a PGN that canboat's database calls
// fast-packet or of NMEA 2000's proprietary fast-packet range, 130816 to 131071 (the bus carries
// 8 bytes of those in two frames), split by canboatjs's getPlainPGNs; a frame as it is.
//   node read-capture.js text|ebl|dle FILE
const EventEmitter = require('events')
const fs = require('fs')
const { parseN2kString } = require('@canboat/canboatjs')
const { ActisenseStream } = require('@canboat/canboatjs/dist/actisense-serial')
const { getPlainPGNs } = require('@canboat/canboatjs/dist/utilities')
const { buildCanId, encodeCanId } = require('@canboat/canboatjs/dist/canId')
const { getAllPGNs } = require('@canboat/ts-pgns')

const fastPgns = new Set(getAllPGNs().filter(({ Type }) => Type === 'Fast').map(({ PGN }) => PGN))

const [kind, file] = process.argv.slice(2)

function printFrames ({ prio, pgn, src, dst, data }, asFrame) {
  const id = encodeCanId(buildCanId(prio, pgn, dst, src)).toString(16).toUpperCase().padStart(8, '0')
  const split = data.length > 8 || pgn === 126720 || fastPgns.has(pgn) || (pgn >= 130816 && pgn <= 131071)
  const frames = !asFrame && split ? getPlainPGNs(data) : [data]
  for (const frame of frames) console.log(`${id}#${frame.toString('hex').toUpperCase()}`)
}

function readText () {
  let fast = false
  for (const line of fs.readFileSync(file, 'utf8').split(/\r?\n/)) {
    if (/^# *format=FAST/.test(line)) fast = true
    if (line === '' || line.startsWith('#')) continue
    const message = parseN2kString(line)
    if (message.error) throw message.error
    // A line of a PLAIN file of up to 8 bytes is a frame as it is, 126720's too.
    printFrames(message, message.data.length <= 8 && !fast)
  }
}

function readNgt1 (escaped) {
  const app = new EventEmitter()
  app.setProviderStatus = () => {}
  app.setProviderError = (id, message) => console.error(`read-capture: ${message}`)
  const reader = new ActisenseStream({ app, fromFile: true, plainText: true })
  reader.isFile = escaped
  // canboatjs hands on only the messages the gateway received (0x93); those it sent (0x94),
  // which a transmit log holds, are taken as its framing completes them: priority, PGN (3 bytes
  // little-endian), destination, length, payload, from the gateway's own address, 0.
  let offset = 0
  Object.defineProperty(reader, 'bufferOffset', {
    get: () => offset,
    set: (value) => {
      const b = reader.buffer
      if (value === 0 && offset > 0 && b[0] === 0x94 && b[1] + 3 === offset &&
          [...b.subarray(0, offset)].reduce((sum, x) => sum + x, 0) % 256 === 0) {
        const pgn = b[3] | b[4] << 8 | b[5] << 16
        printFrames({ prio: b[2], pgn, src: 0, dst: b[6], data: Buffer.from(b.subarray(8, 8 + b[7])) }, false)
      }
      offset = value
    }
  })
  reader.on('data', (line) => {
    const [, prio, pgn, src, dst, , ...bytes] = line.split(',')
    printFrames({ prio: Number(prio), pgn: Number(pgn), src: Number(src), dst: Number(dst), data: Buffer.from(bytes.join(''), 'hex') }, false)
  })
  fs.createReadStream(file).pipe(reader)
}

if (kind === 'text') readText()
else readNgt1(kind === 'ebl')
