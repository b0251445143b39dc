// A MiniPlex of canboatjs's own: serves on a loopback port, to the first client, one $MXPGN
// sentence for each frame given as IDENTIFIER,DATA (hexadecimal), as canboatjs's encodeMXPGN
// writes it, ended by CR LF. encodeMXPGN writes the form a host gives the MiniPlex to send
// (attribute bit 15 set): the bit is cleared, and the checksum written again, to make it the
// form of a frame received. Says "port N" once it listens, then each sentence it wrote.
//   node write-mxpgn.js IDENTIFIER,DATA...
const net = require('net')
const { encodeMXPGN } = require('@canboat/canboatjs')

const checksum = (body) =>
  [...body].reduce((sum, c) => sum ^ c.charCodeAt(0), 0).toString(16).toUpperCase().padStart(2, '0')

const sentences = process.argv.slice(2).map((frame) => {
  const [id, data] = frame.split(',')
  const canId = parseInt(id, 16)
  const sent = encodeMXPGN({
    pgn: (canId >> 8) & 0x3ffff,
    prio: (canId >> 26) & 7,
    src: canId & 0xff,
    data: Buffer.from(data, 'hex')
  })
  const [prefix, pgn, attribute, rest] = sent.split('*')[0].split(',')
  const received = (parseInt(attribute, 16) & 0x7fff).toString(16).toUpperCase().padStart(4, '0')
  const body = [prefix, pgn, received, rest].join(',')
  return `${body}*${checksum(body.slice(1))}`
})

const server = net.createServer((client) => {
  server.close()
  client.write(sentences.map((sentence) => sentence + '\r\n').join(''))
  sentences.forEach((sentence) => console.log(sentence))
})
server.listen(0, '127.0.0.1', () => console.log(`port ${server.address().port}`))
