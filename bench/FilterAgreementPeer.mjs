// The reference side of the filter agreement bench: the peer's static network filtering
// engine (npm @gorhill/ubo-core) with the same lists, deciding each request. The public
// suffixes come from the given file (the bundled data does not load under Node).
// Prints one JSON array with [decision, rule, typeless] per request: decision 1 where the
// request is blocked (a redirect counts: the server never sees it), 0 where it goes
// through; rule is the filter that decided, "" when none did; typeless is 1 for a page
// whose address a rule without a type blocks.
//   node FilterAgreementPeer.mjs <node_modules> <public suffix file> <requests.json> <list>...
import { readFileSync } from 'node:fs';
import { pathToFileURL } from 'node:url';
import path from 'node:path';

const [modules, pslFile, requestsFile, ...listFiles] = process.argv.slice(2);
const entry = pathToFileURL(path.join(modules, '@gorhill/ubo-core/index.js')).href;
const { StaticNetFilteringEngine, pslInit } = await import(entry);
if (!pslInit(readFileSync(pslFile, 'utf8'))) {
    throw new Error('public suffixes not loaded');
}
const snfe = await StaticNetFilteringEngine.create({ noPSL: true });
await snfe.useLists(listFiles.map((file) => ({ name: file, raw: readFileSync(file, 'utf8') })));
const requests = JSON.parse(readFileSync(requestsFile, 'utf8'));
// For a page, also whether rules without a type block its address (asked as a load of
// type "other"): the engine's matcher leaves them out for pages.
const decisions = requests.map(({ url, origin, type }) => {
    const result = snfe.matchRequest({ originURL: origin, url, type });
    const rule = result !== 0 ? (snfe.toLogData()?.raw ?? '') : '';
    const typeless =
        type === 'main_frame' && snfe.matchRequest({ originURL: origin, url, type: 'other' }) === 1;
    return [result === 1 ? 1 : 0, rule, typeless ? 1 : 0];
});
console.log(JSON.stringify(decisions));
