// canboatjs's splitter of whole NMEA 2000 messages into the frames of the bus (encodeCandump3):
// for each message given as PGN,PRIORITY,SOURCE,DESTINATION,PAYLOAD (hexadecimal), prints one
// line of its frames, each IIIIIIII#BBBB... as canboatjs writes them, separated by spaces.
//   node split-messages.js MESSAGE...
const { encodeCandump3 } = require('@canboat/canboatjs')

for (const message of process.argv.slice(2)) {
  const [pgn, prio, src, dst, payload] = message.split(',')
  const lines = encodeCandump3({
    pgn: Number(pgn),
    prio: Number(prio),
    src: Number(src),
    dst: Number(dst),
    data: Buffer.from(payload, 'hex'),
    timestamp: '0'
  })
  // Each line is "(TIME) BUS FRAME".
  console.log(lines.map((line) => line.split(' ')[2]).join(' '))
}
