#!/usr/bin/env node
// `make bench`: the panel's hot paths measured side by side with the tools a user would reach
// for, in one run, printed as ratios (these machines are shared: absolute times mean little,
// ratios within one run do), with peak memory, and written to BENCHMARKS.md.
//
//   node bench/run.mjs [--full] [--only=bot,update,page,idle] [--build-dir=build] [--out=BENCHMARKS.md]
//
// With --only, the report keeps the rows of the other areas from the report it replaces.
// The quick sizes take a few minutes; --full uses the sizes of the goals (256 MiB package).
// A benchmark never fails the build: a goal that does not hold is reported, not an exit code.
import { spawn, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { performance } from 'node:perf_hooks';
import { fileURLToPath } from 'node:url';
import { startLatencyProxy } from './latency-proxy.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, '..');
const argv = process.argv.slice(2);
const flag = (name, fallback) => {
  const hit = argv.find((a) => a.startsWith(`--${name}=`));
  return hit ? hit.slice(name.length + 3) : fallback;
};
const FULL = argv.includes('--full');
const ONLY = flag('only', 'bot,update,page,idle').split(',');
const BUILD = path.resolve(root, flag('build-dir', 'build'));
const OUT = path.resolve(root, flag('out', 'BENCHMARKS.md'));
const SERVER_BIN = path.join(BUILD, 'bench', 'korvan-bench-server');
const CLIENT_BIN = path.join(BUILD, 'bench', 'korvan-bench-client');

const SIZES = FULL
  ? { sequential: 2000, concurrent: 200, latencyCalls: 300, packageMib: 256, members: 3000, reps: 3, idleSeconds: 120 }
  : { sequential: 2000, concurrent: 200, latencyCalls: 60, packageMib: 64, members: 1000, reps: 3, idleSeconds: 20 };
const LATENCY_MS = 20;

const work = fs.mkdtempSync(path.join(os.tmpdir(), 'korvan-bench-'));
const rows = [];      // { area, what, ours, reference, ratio, goal, holds }
const notes = [];     // free text lines for the report

// ---------------------------------------------------------------------------------------------
// Processes

// Runs a command under /usr/bin/time; resolves with wall time, peak resident size and stdout.
function timed(cmd, args, { stdinText } = {}) {
  const timeFile = path.join(work, `time-${process.hrtime.bigint()}`);
  return new Promise((resolve, reject) => {
    const started = performance.now();
    const child = spawn('/usr/bin/time', ['-f', '%M', '-o', timeFile, cmd, ...args],
      { stdio: [stdinText === undefined ? 'ignore' : 'pipe', 'pipe', 'pipe'] });
    let stdout = '';
    let stderr = '';
    child.stdout.on('data', (d) => { if (stdout.length < 65536) stdout += d; });
    child.stderr.on('data', (d) => { if (stderr.length < 65536) stderr += d; });
    if (stdinText !== undefined) child.stdin.end(stdinText);
    child.on('error', reject);
    child.on('close', (code) => {
      const ms = performance.now() - started;
      const peakKib = Number(fs.readFileSync(timeFile, 'utf8').trim().split('\n').pop());
      fs.rmSync(timeFile, { force: true });
      if (code !== 0) reject(new Error(`${path.basename(cmd)} ${args.join(' ').slice(0, 200)} ended with ${code}: ${stderr.trim()}`));
      else resolve({ ms, peakKib, stdout, stderr });
    });
  });
}

// Starts the benchmark server; resolves with its port and a stop function.
function startBenchServer(extra = []) {
  const child = spawn(SERVER_BIN, extra, { stdio: ['pipe', 'pipe', 'inherit'] });
  return new Promise((resolve, reject) => {
    const lines = readline.createInterface({ input: child.stdout });
    child.on('error', reject);
    child.on('exit', (code) => reject(new Error(`bench server ended with ${code}`)));
    lines.on('line', (line) => {
      const m = /^port (\d+)$/.exec(line);
      if (m) resolve({ port: Number(m[1]), stop: () => new Promise((r) => { child.once('close', r); child.stdin.end(); }) });
    });
  });
}

function plainRequest(port, method, pathName) {
  return new Promise((resolve, reject) => {
    const req = http.request({ host: '127.0.0.1', port, method, path: pathName, agent: false }, (res) => {
      let body = '';
      res.on('data', (d) => { body += d; });
      res.on('end', () => resolve(JSON.parse(body || '{}')));
    });
    req.on('error', reject);
    req.end();
  });
}

const resetConnections = (port) => plainRequest(port, 'POST', '/_stats/reset');
const connections = async (port) => (await plainRequest(port, 'GET', '/_stats')).connections - 1;  // minus this request's own

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const round = (x, digits = 0) => Number(x.toFixed(digits));
const mib = (kib) => round(kib / 1024, 1);

// Runs each measurement `reps` times, interleaved so that a burst of load on the machine
// spreads over both sides; resolves with the runs per name.
async function interleaved(reps, measurements) {
  const runs = Object.fromEntries(Object.keys(measurements).map((k) => [k, []]));
  for (let i = 0; i < reps; i += 1) {
    for (const [name, measure] of Object.entries(measurements)) runs[name].push(await measure());
  }
  return runs;
}

function addRow(area, what, ours, reference, unit, goal) {
  const ratio = ours / reference;
  const holds = goal === undefined ? null : ratio <= goal;
  rows.push({ area, what, ours: `${round(ours, unit === 'ms' ? 0 : 1)} ${unit}`, reference: `${round(reference, unit === 'ms' ? 0 : 1)} ${unit}`,
    ratio: round(ratio, 2), goal: goal === undefined ? '' : `≤ ${goal}×`, holds });
  const mark = holds === null ? '' : holds ? '  ok' : '  GOAL MISSED';
  console.log(`  ${what}: ours ${round(ours, 1)} ${unit}, reference ${round(reference, 1)} ${unit}, ratio ${round(ratio, 2)}${mark}`);
}

function addFact(area, what, value, goal, holds) {
  rows.push({ area, what, ours: String(value), reference: '', ratio: '', goal: goal || '', holds: holds === undefined ? null : holds });
  console.log(`  ${what}: ${value}${holds === undefined ? '' : holds ? '  ok' : '  GOAL MISSED'}`);
}

// ---------------------------------------------------------------------------------------------
// Bot client: small JSON calls against a keep-alive server, the panel's BotApiClient vs curl.

function curlConfig(port, calls, extraHeaders = []) {
  // compressed: the panel offers every content encoding libcurl knows, so curl does too.
  const lines = ['silent', 'show-error', 'fail', 'compressed', `header = "X-Admin-Token: bench"`, ...extraHeaders.map((h) => `header = "${h}"`)];
  for (let i = 0; i < calls; i += 1) lines.push(`url = "http://127.0.0.1:${port}/api/status"`, 'output = "/dev/null"');
  const file = path.join(work, `curl-${port}-${calls}-${extraHeaders.length}.cfg`);
  fs.writeFileSync(file, lines.join('\n') + '\n');
  return file;
}

async function benchBot() {
  console.log('Bot client');
  const server = await startBenchServer();
  try {
    const { port } = server;
    const ours = (calls, threads, p = port) => async () => {
      await resetConnections(port);
      const r = await timed(CLIENT_BIN, ['bot', '127.0.0.1', String(p), String(calls), String(threads)]);
      return { ...r, inner: JSON.parse(r.stdout), connections: await connections(port) };
    };
    const curl = (calls, parallel, extraHeaders = [], p = port) => async () => {
      await resetConnections(port);
      const args = ['-K', curlConfig(p, calls, extraHeaders)];
      if (parallel) args.unshift('--parallel', '--parallel-immediate', '--parallel-max', String(parallel));
      const r = await timed('curl', args);
      return { ...r, connections: await connections(port) };
    };

    const seq = await interleaved(SIZES.reps, { ours: ours(SIZES.sequential, 1), curl: curl(SIZES.sequential, 0) });
    addRow('bot', `${SIZES.sequential} sequential calls, wall time`, median(seq.ours.map((r) => r.ms)), median(seq.curl.map((r) => r.ms)), 'ms', 1.2);
    const seqConnections = Math.max(...seq.ours.map((r) => r.connections));
    addFact('bot', 'TCP connections the server saw, sequential run (ours / curl)', `${seqConnections} / ${Math.max(...seq.curl.map((r) => r.connections))}`, '1', seqConnections === 1);
    addRow('bot', 'peak memory, sequential run', median(seq.ours.map((r) => mib(r.peakKib))), median(seq.curl.map((r) => mib(r.peakKib))), 'MiB');

    const con = await interleaved(SIZES.reps, { ours: ours(SIZES.concurrent, SIZES.concurrent), curl: curl(SIZES.concurrent, SIZES.concurrent) });
    addRow('bot', `${SIZES.concurrent} concurrent calls, wall time`, median(con.ours.map((r) => r.ms)), median(con.curl.map((r) => r.ms)), 'ms');
    addFact('bot', 'TCP connections, concurrent run (ours / curl)', `${Math.max(...con.ours.map((r) => r.connections))} / ${Math.max(...con.curl.map((r) => r.connections))}`);
    addRow('bot', 'peak memory, concurrent run', median(con.ours.map((r) => mib(r.peakKib))), median(con.curl.map((r) => mib(r.peakKib))), 'MiB');

    const proxy = await startLatencyProxy(port, LATENCY_MS);
    try {
      const n = SIZES.latencyCalls;
      const lat = await interleaved(1, {
        ours: ours(n, 1, proxy.port),
        curl: curl(n, 0, [], proxy.port),
        fresh: curl(n, 0, ['Connection: close'], proxy.port),
      });
      addRow('bot', `${n} sequential calls over a ${LATENCY_MS} ms link, wall time`, lat.ours[0].ms, lat.curl[0].ms, 'ms', 1.2);
      addRow('bot', `same, ours vs a new connection per call (what the panel did before)`, lat.ours[0].ms, lat.fresh[0].ms, 'ms');
      addFact('bot', `TCP connections over the ${LATENCY_MS} ms link (ours / curl / new per call)`,
        `${lat.ours[0].connections} / ${lat.curl[0].connections} / ${lat.fresh[0].connections}`);
    } finally {
      await proxy.close();
    }
  } finally {
    await server.stop();
  }
}

// ---------------------------------------------------------------------------------------------
// Update pipeline: https download, SHA-256 test and unpacking of a package, the panel's updater
// vs curl -o, sha256sum and unzip -q.

function makeCertificate() {
  const cert = path.join(work, 'cert.pem');
  const key = path.join(work, 'key.pem');
  execFileSync('openssl', ['req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-days', '1', '-subj', '/CN=127.0.0.1',
    '-addext', 'subjectAltName=IP:127.0.0.1', '-keyout', key, '-out', cert], { stdio: 'ignore' });
  return { cert, key };
}

function freshDir(name) {
  const dir = path.join(work, name);
  fs.rmSync(dir, { recursive: true, force: true });
  return dir;
}

async function benchUpdate() {
  console.log(`Update pipeline (a package of about ${SIZES.packageMib} MiB, ${SIZES.members} members)`);
  const files = path.join(work, 'site');
  fs.mkdirSync(files, { recursive: true });
  const pkg = path.join(files, 'panel.zip');
  const made = await timed(CLIENT_BIN, ['make-package', pkg, String(SIZES.packageMib), String(SIZES.members)]);
  const bytes = JSON.parse(made.stdout).bytes;
  const sha = execFileSync('sha256sum', [pkg], { encoding: 'utf8' }).split(' ')[0];
  const { cert, key } = makeCertificate();
  const server = await startBenchServer(['--cert', cert, '--key', key, '--files', files]);
  const url = `https://127.0.0.1:${server.port}/files/panel.zip`;
  try {
    const ours = async () => {
      const dest = path.join(freshDir('ours'), 'panel-9.9.9.zip');
      const r = await timed(CLIENT_BIN, ['update', url, sha.toUpperCase(), cert, dest, path.join(work, 'ours', 'staging-9.9.9')]);
      return { ...r, inner: JSON.parse(r.stdout) };
    };
    const tools = async () => {
      const dir = freshDir('tools');
      fs.mkdirSync(dir);
      const dest = path.join(dir, 'panel.zip');
      const download = await timed('curl', ['-sS', '--fail', '--cacert', cert, '-o', dest, url]);
      const check = await timed('sha256sum', ['-c', '--quiet', '-'], { stdinText: `${sha}  ${dest}\n` });
      const unzip = await timed('unzip', ['-q', dest, '-d', path.join(dir, 'staging')]);
      return { ms: download.ms + check.ms + unzip.ms, parts: [download.ms, check.ms, unzip.ms], peakKib: Math.max(download.peakKib, check.peakKib, unzip.peakKib) };
    };
    const runs = await interleaved(SIZES.reps, { ours, tools });
    const mibTotal = round(bytes / 1048576, 0);
    addRow('update', `${mibTotal} MiB package, ${SIZES.members} members: download + SHA-256 + unpack, wall time`, median(runs.ours.map((r) => r.ms)), median(runs.tools.map((r) => r.ms)), 'ms', 1.1);
    const oursDownload = median(runs.ours.map((r) => r.inner.download_ms));
    const toolsDownload = median(runs.tools.map((r) => r.parts[0] + r.parts[1]));
    addRow('update', 'of which download + checksum (curl -o + sha256sum)', oursDownload, toolsDownload, 'ms');
    addRow('update', 'of which unpacking (unzip -q)', median(runs.ours.map((r) => r.ms - r.inner.download_ms)), median(runs.tools.map((r) => r.parts[2])), 'ms');
    const growth = Math.max(...runs.ours.map((r) => r.inner.peak_kib - r.inner.rss_before_kib));
    addFact('update', 'panel peak memory growth during the update', `${mib(growth)} MiB`, '< 32 MiB', growth < 32 * 1024);
    addRow('update', 'peak memory of the process (tools: the largest of the three)', median(runs.ours.map((r) => mib(r.peakKib))), median(runs.tools.map((r) => mib(r.peakKib))), 'MiB');
  } finally {
    await server.stop();
    fs.rmSync(files, { recursive: true, force: true });
  }
}

// ---------------------------------------------------------------------------------------------
// The page with big answers, through the browser harness of tests/ui.

async function benchPage() {
  console.log('Page with big answers (headless Chromium)');
  const { benchPageSections } = await import('./page.mjs');
  const results = await benchPageSections([1000, 5000]);
  for (const r of results) {
    if (r.error) {
      addFact('page', `${r.section}: not measured`, r.error);
      continue;
    }
    const [small, big] = r.sizes;
    addFact('page', `${r.section} ×${big.n}: first paint after the data / filter / longest task`,
      `${round(big.paintMs)} / ${r.filter ? round(big.filterMs) : '—'} / ${round(big.longestTaskMs)} ms`, 'no task > 200 ms', big.longestTaskMs <= 200);
    const growth = big.paintMs / Math.max(small.paintMs, 1);
    const linear = big.n / small.n;
    addFact('page', `${r.section}: first paint ×${small.n} → ×${big.n}`, `${round(small.paintMs)} → ${round(big.paintMs)} ms (×${round(growth, 1)})`,
      `≤ ×${linear} (linear)`, growth <= linear);
    if (r.typing) {
      const ms = big.typingTaskMs;
      addFact('page', `${r.section} ×${big.n}: longest task while the filter is typed key by key`, ms ? `${round(ms)} ms` : 'none ≥ 50 ms',
        'no key blocks > 50 ms', ms <= 50);
    }
    if (r.filter) {
      const fg = big.filterMs / Math.max(small.filterMs, 1);
      addFact('page', `${r.section}: filter ×${small.n} → ×${big.n}`, `${round(small.filterMs)} → ${round(big.filterMs)} ms (×${round(fg, 1)})`, `≤ ×${linear} (linear)`, fg <= linear);
    }
  }
}

// ---------------------------------------------------------------------------------------------
// The panel hidden in the tray against a fake bot, beside a bare WebKitGTK window (bench/idle.mjs).

const IDLE_GOAL = 1.5;

async function benchIdle() {
  const seconds = SIZES.idleSeconds;
  console.log(`Hidden in the tray (${seconds} s each, under Xvfb)`);
  const { benchIdleRun, LOOK_TAIL_MS } = await import('./idle.mjs');
  const { bare, panel, tray } = await benchIdleRun({ buildDir: BUILD, seconds });
  const perMin = (m) => (m.cpuS * 60) / m.wallS;
  const ours = perMin(panel);
  const reference = perMin(bare);
  // The goal leaves the signal looks out, the work the hidden panel is there to do: what is left
  // is the panel's rate in the seconds outside them, against the bare window's.
  const outside = ((panel.cpuS - panel.looksCpuS) * 60) / Math.max(panel.wallS - panel.looksWallS, 1);
  const looks = Math.max(ours - outside, 0);
  const holds = outside <= IDLE_GOAL * reference;
  const cpu = (x) => `${round(x, 3)} CPU s/min`;
  rows.push({ area: 'idle', what: `panel hidden in the tray ${seconds} s, connected to a fake bot: CPU of the panel and its WebKit processes`,
    ours: cpu(ours), reference: `${cpu(reference)} (bare WebKitGTK window, static page)`, ratio: round(ours / reference, 2),
    goal: `≤ ${IDLE_GOAL}× (+ the signal looks)`, holds });
  rows.push({ area: 'idle', what: `the signal looks (from 1 s before a look's first call to ${LOOK_TAIL_MS / 1000} s after its last answer): looks / calls the bot served while hidden / their own CPU; the panel outside them`,
    ours: `${panel.looks} / ${Object.entries(panel.calls).map(([p, n]) => `${n} ${p}`).join(', ') || 'none'} / ${cpu(looks)}; outside ${cpu(outside)}`,
    reference: cpu(reference), ratio: round(outside / reference, 2), goal: `≤ ${IDLE_GOAL}× outside the looks`, holds });
  const kinds = (m) => Object.entries(m.byName).sort((a, b) => b[1] - a[1]).map(([name, s]) => `${name} ${round((s * 60) / m.wallS, 3)}`).join(', ');
  rows.push({ area: 'idle', what: 'CPU s/min by process (panel / bare window)', ours: kinds(panel), reference: kinds(bare), ratio: '', goal: '', holds: null });
  console.log(`  panel ${round(ours, 3)} CPU s/min (looks ${round(looks, 3)}, outside them ${round(outside, 3)}), bare window ${round(reference, 3)}, ratio outside the looks ${round(outside / reference, 2)}${holds ? '  ok' : '  GOAL MISSED'}`);
  console.log(`  calls while hidden: ${JSON.stringify(panel.calls)}; by process: panel ${kinds(panel)}; bare ${kinds(bare)}`);
  if (!tray) notes.push('No XEmbed tray (trayer) ran on the benchmark\'s display: a close minimised the panel instead of hiding it to the tray.');
}

// ---------------------------------------------------------------------------------------------
// Report

function read(file) {
  try {
    return fs.readFileSync(file, 'utf8');
  } catch {
    return '';
  }
}

function machine() {
  const cpu = (/model name\s*:\s*(.+)/.exec(read('/proc/cpuinfo')) || [])[1] || os.cpus()[0]?.model || 'unknown';
  const distro = (/PRETTY_NAME="([^"]+)"/.exec(read('/etc/os-release')) || [])[1] || os.type();
  let curl = '';
  try {
    curl = execFileSync('curl', ['--version'], { encoding: 'utf8' }).split('\n')[0];
  } catch {
    curl = 'curl missing';
  }
  const memGiB = round(os.totalmem() / 2 ** 30, 1);
  const buildType = (/^CMAKE_BUILD_TYPE:STRING=(.*)$/m.exec(read(path.join(BUILD, 'CMakeCache.txt'))) || [])[1] || 'unknown';
  return { buildType, cpu, cores: os.availableParallelism ? os.availableParallelism() : os.cpus().length, kernel: `${os.type()} ${os.release()}`, distro, curl, memGiB };
}

function webkitVersion() {
  try {
    return execFileSync('pkg-config', ['--modversion', 'webkit2gtk-4.1'], { encoding: 'utf8' }).trim();
  } catch {
    return '4.1';
  }
}

const AREAS = ['bot', 'update', 'page', 'idle'];

// With --only, the rows of the areas not run are kept from the report already there, with the
// line that says when they were made and under what load.
function earlierRows() {
  const old = read(OUT);
  if (!old || AREAS.every((a) => ONLY.includes(a))) return { rows: [], made: '', load: '' };
  const rowsKept = old.split('\n').filter((l) => {
    const area = /^\| (\w+) \|/.exec(l);
    return area && AREAS.includes(area[1]) && !ONLY.includes(area[1]);
  });
  const made = (/^Made by .*$/m.exec(old) || [''])[0];
  const load = (/^\| Load average \(1, 5, 15 min\) \| (.*) \|$/m.exec(old) || ['', ''])[1];
  return { rows: rowsKept, made, load };
}

function report(facts, loadBefore, loadAfter, seconds) {
  const kept = earlierRows();
  const tableRows = [
    ...kept.rows.map((line) => ({ area: /^\| (\w+) \|/.exec(line)[1], line })),
    ...rows.map((r) => ({ area: r.area, line: `| ${r.area} | ${r.what} | ${r.ours} | ${r.reference} | ${r.ratio} | ${r.goal} | ${r.holds === null ? '' : r.holds ? 'yes' : '**no**'} |` })),
  ].sort((a, b) => AREAS.indexOf(a.area) - AREAS.indexOf(b.area)).map((r) => r.line);
  const keptNote = kept.rows.length
    ? ['', `The rows of ${[...new Set(kept.rows.map((l) => /^\| (\w+) \|/.exec(l)[1]))].join(' and ')} are from an earlier run, kept as they were: ${kept.made.replace(/^Made by /, 'made by ').replace(/\.$/, '')}; load average then ${kept.load}.`]
    : [];
  const lines = [
    '# Benchmarks',
    '',
    `Made by \`node bench/run.mjs${argv.length ? ' ' + argv.join(' ') : ''}\` (what \`make bench\` runs) on ${new Date().toISOString().slice(0, 16).replace('T', ' ')} UTC in ${round(seconds)} s${FULL ? ' (full sizes)' : ' (quick sizes; `make bench BENCH_FLAGS=--full` for the goals\' sizes)'}.`,
    'The machine is shared with other work: absolute times mean little; compare the ratios, which come from one run with the',
    'two sides interleaved (median of the repetitions).',
    '',
    '| Machine | |',
    '|---|---|',
    `| CPU | ${facts.cpu} |`,
    `| Cores | ${facts.cores} |`,
    `| Memory | ${facts.memGiB} GiB |`,
    `| Kernel | ${facts.kernel} (${facts.distro}) |`,
    `| Load average (1, 5, 15 min) | before ${loadBefore.map((x) => round(x, 2)).join(', ')}; after ${loadAfter.map((x) => round(x, 2)).join(', ')} |`,
    `| Panel build | ${ONLY.every((a) => a === 'page') ? 'not used (the page only)' : `${facts.buildType} (${path.relative(root, BUILD) || '.'})`} |`,
    `| Reference tools | ${facts.curl}; GNU coreutils sha256sum; Info-ZIP unzip; Chromium headless; a bare WebKitGTK ${webkitVersion()} window |`,
    ...keptNote,
    '',
    '| Area | Measure | Panel | Reference | Ratio | Goal | Holds |',
    '|---|---|---|---|---|---|---|',
    ...tableRows,
    '',
  ];
  if (notes.length) lines.push('Notes:', '', ...notes.map((n) => `- ${n}`), '');
  const extra = read(path.join(here, 'NOTES.md')).trim();
  if (extra) lines.push(extra, '');
  return lines.join('\n');
}

async function main() {
  if (ONLY.some((a) => a === 'bot' || a === 'update')) {
    for (const bin of [SERVER_BIN, CLIENT_BIN]) {
      if (!fs.existsSync(bin)) throw new Error(`${bin} is missing: make bench builds it`);
    }
  }
  const facts = machine();
  const loadBefore = os.loadavg();
  const started = performance.now();
  console.log(`Machine: ${facts.cpu}, ${facts.cores} cores, ${facts.kernel}; load ${loadBefore.map((x) => round(x, 2)).join(' ')}`);
  const areas = { bot: benchBot, update: benchUpdate, page: benchPage, idle: benchIdle };
  for (const name of ONLY) {
    if (!areas[name]) throw new Error(`unknown benchmark ${name}`);
    try {
      await areas[name]();
    } catch (e) {
      console.log(`  ${name}: failed: ${e.message}`);
      addFact(name, 'benchmark could not run', e.message.split('\n')[0]);
    }
  }
  const loadAfter = os.loadavg();
  fs.writeFileSync(OUT, report(facts, loadBefore, loadAfter, (performance.now() - started) / 1000));
  console.log(`Load average after: ${loadAfter.map((x) => round(x, 2)).join(' ')}`);
  console.log(`Wrote ${path.relative(root, OUT)}`);
}

try {
  await main();
} finally {
  fs.rmSync(work, { recursive: true, force: true });
}
