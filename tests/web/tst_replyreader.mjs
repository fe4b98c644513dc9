// The page's reader of big replies (js/replyreader.js) in node, without a browser: each reply,
// cut into pieces at every place, reads as JSON.parse reads it, its files' Base64 as atob takes it
// (a Blob of the bytes, or null), and what is not one JSON object is refused.
// Usage: node tst_replyreader.mjs <web folder>
import assert from 'node:assert/strict';
import {createRequire} from 'node:module';
import path from 'node:path';

const [webFolder] = process.argv.slice(2);
if (!webFolder) {
  console.error('usage: tst_replyreader.mjs <web folder>');
  process.exit(2);
}

async function replyReader(webFolder) {
  const ReplyReader = createRequire(import.meta.url)(path.resolve(webFolder, 'js/replyreader.js'));
  const read = (text, cuts, files) => {
    const reader = new ReplyReader({files, pieceBytes: 16});
    const bytes = Buffer.from(text, 'utf8');
    let from = 0;
    for (const cut of [...cuts, bytes.length]) {
      reader.push(bytes.subarray(from, cut));
      from = cut;
    }
    return reader.end();
  };
  // Blobs as {base64} (of their bytes) to compare; keys such as "__proto__" stay own keys.
  const plain = async (value) => {
    if (value instanceof Blob) return {base64: Buffer.from(await value.arrayBuffer()).toString('base64')};
    if (Array.isArray(value)) return Promise.all(value.map(plain));
    if (value && typeof value === 'object')
      return Object.fromEntries(await Promise.all(Object.entries(value).map(async ([k, v]) => [k, await plain(v)])));
    return value;
  };
  const expected = (value, files, at = []) => {
    const isFile = files.some((p) => p.length === at.length && p.every((name, i) => name === '*' || name === String(at[i])));
    if (isFile && typeof value === 'string') {
      try {
        return {base64: Buffer.from(atob(value), 'latin1').toString('base64')};
      } catch (e) {
        return null;
      }
    }
    if (Array.isArray(value)) return value.map((v, i) => expected(v, files, [...at, i]));
    if (value && typeof value === 'object')
      return Object.fromEntries(Object.entries(value).map(([k, v]) => [k, expected(v, files, [...at, k])]));
    return value;
  };
  const replies = [
    ['{"command":"records","result":true,"files":{"edf":"QUJDREVGR0hJSktM","kvd":"QUI=","log":"QQ",' +
      '"one":"A","pad":"AB=","spaces":" Q U J D ","slash":"QU\\/D","unicode":"\\u0051UJD","empty":"",' +
      '"quote":"QUJD\\"","nl":"QUJD\\n","n":5,"late":"QUJD=QUJD","many":"QUJD===="}}', [['files', '*']]],
    ['{"a":[1,-2.5e3,true,false,null,{"b":"c\\n\\u00e9\\ud83d\\ude00 Привет"}],"files":[{"type":"edf","data":"AAEC/+/+"},' +
      '{"type":"log","data":"*not Base64*"}],"__proto__":{"x":1}}', [['files', '*', 'data']]],
    ['\ufeff  {"k" : "v" , "e":{}, "l":[] }  ', []],
  ];
  for (const [text, files] of replies) {
    const want = JSON.stringify(expected(JSON.parse(text.replace(/^\ufeff/, '')), files));
    const length = Buffer.byteLength(text);
    // One cut at every place, and pieces of one to three bytes from there.
    for (let a = 0; a <= length; a++) {
      for (const cuts of [[a], [a, a + 1], [a, a + 1, a + 2], [a, a + 2, a + 5], [a, a + 3]]) {
        const got = JSON.stringify(await plain(read(text, cuts.filter((c) => c <= length), files)));
        assert.equal(got, want, `${text} cut at ${cuts}`);
      }
    }
  }
  for (const text of ['{"a":1,}', '[1]', '"text"', '{"a":01}', '{"a":"x\ny"}', '{"a" 1}', '{"a":1}x',
    '{"a":tru}', '{"a":', '', '{"a":"\\x"}', '{"a":[1,]}', '{"files":{"edf":"QUJD}}',
    '{"files":{"edf":"QU\nJD"}}', '{"files":{"edf":"QU\tJD"}}']) {
    assert.throws(() => read(text, [], [['files', '*']]), (e) => e.reason === 'invalid', JSON.stringify(text));
  }
}


await replyReader(webFolder);
console.log('PASS');
