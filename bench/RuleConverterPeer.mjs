// The peer of the list conversion benchmark: uBlock Origin's static network filtering
// engine (npm @gorhill/ubo-core) parsing and compiling the same list text into its own
// filter engine. Prints "<ms> <MiB>": the median milliseconds of nine runs after two
// warm-up runs, and the peak memory the first run added (maxRSS, like ours' VmHWM).
//   node RuleConverterPeer.mjs <node_modules folder> <list file>
import { readFileSync } from 'node:fs';
import { pathToFileURL } from 'node:url';
import path from 'node:path';

const [modules, listFile] = process.argv.slice(2);
const entry = pathToFileURL(path.join(modules, '@gorhill/ubo-core/index.js')).href;
const { StaticNetFilteringEngine } = await import(entry);
const raw = readFileSync(listFile, 'utf8');
const snfe = await StaticNetFilteringEngine.create();
const before = process.resourceUsage().maxRSS; // KiB
const runs = [];
let peakKiB = 0;
for (let k = 0; k < 11; k++) {
    const start = process.hrtime.bigint();
    await snfe.useLists([{ name: 'list', raw }]);
    const ms = Number(process.hrtime.bigint() - start) / 1e6;
    if (k === 0) {
        peakKiB = process.resourceUsage().maxRSS - before;
    }
    if (k >= 2) {
        runs.push(ms);
    }
}
runs.sort((a, b) => a - b);
console.log(runs[Math.floor(runs.length / 2)].toFixed(1), (peakKiB / 1024).toFixed(1));
