// The PGNs of canboat's database as the canboatjs installed carries it (@canboat/ts-pgns), one a
// line: "fast PGN" for those it lists as "Type": "Fast", "other PGN" for every other, each once.
//   node fast-pgns.js
const { getAllPGNs } = require('@canboat/ts-pgns')

const types = new Map()
for (const { PGN, Type } of getAllPGNs())
  types.set(PGN, (types.get(PGN) ?? new Set()).add(Type === 'Fast' ? 'fast' : 'other'))
for (const [pgn, kinds] of [...types].sort(([a], [b]) => a - b))
  for (const kind of kinds) console.log(`${kind} ${pgn}`)
