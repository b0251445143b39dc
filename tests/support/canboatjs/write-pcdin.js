// A SeaSmart gateway of canboatjs's own: serves on a loopback port, to the first client, one
// $PCDIN sentence for each message given as PGN,SOURCE,DATA (decimal, decimal, hexadecimal), as
// canboatjs's encodePCDIN writes it, ended by CR LF. encodePCDIN writes its `dst` argument where
// the sentence's source goes: the source is given there. Says "port N" once it listens, then
// each sentence it wrote.
//   node write-pcdin.js PGN,SOURCE,DATA...
const net = require('net')
const { encodePCDIN } = require('@canboat/canboatjs')

const sentences = process.argv.slice(2).map((message) => {
  const [pgn, source, data] = message.split(',')
  return encodePCDIN({ pgn: Number(pgn), dst: Number(source), data: Buffer.from(data, 'hex') })
})

const server = net.createServer((client) => {
  server.close()
  client.write(sentences.map((sentence) => sentence + '\r\n').join(''))
  sentences.forEach((sentence) => console.log(sentence))
})
server.listen(0, '127.0.0.1', () => console.log(`port ${server.address().port}`))
