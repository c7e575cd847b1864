// The cost of waiting in the tray: the real panel, connected to the demo bot server and hidden
// to the tray, beside a bare WebKitGTK window showing a static page, each measured in CPU
// seconds (the process and all its descendants, the WebKit processes included) over the same
// stretch of time, on one private X display.
//
// benchIdle() runs this file again under tests/e2e/run-under-xvfb.sh (Xvfb, openbox, a private
// D-Bus session and home): that inner run starts an XEmbed tray (trayer) so that a close hides
// the window to the tray as on a desktop, the demo bot server behind a counting proxy, the
// panel and the bare window, and prints one line "idle-result <json>".
import { execFileSync, spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, '..');
const TITLE = 'KORVAN Tavro Veltrin';
const NOTIFICATION_DAEMON = '/usr/lib/notification-daemon/notification-daemon';
const START_LIMIT_MS = 120000;
// The hide (or the page load) settles before the window opens.
const SETTLE_MS = 5000;
// What the hide sets off in the web view (the page told, WebKit's own work for a hidden page)
// is over before the cost of waiting is measured.
const HIDDEN_SETTLE_MS = 20000;
// Calls that follow one another within this long make one signal look, whose seconds last until
// this long after its last answer (the page's handling of the answer included).
export const LOOK_TAIL_MS = 5000;

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function until(what, test, limitMs = START_LIMIT_MS) {
  const end = Date.now() + limitMs;
  for (;;) {
    const value = await test();
    if (value) return value;
    if (Date.now() > end) throw new Error(`${what}: not within ${limitMs / 1000} s`);
    await sleep(200);
  }
}

// ---------------------------------------------------------------------------------------------
// CPU time of a process tree: the processes from /proc, their CPU clocks (nanoseconds, every
// thread included, those that ended too) read by korvan-bench-cpu-time.

let cpuTimeBin = '';

function processOf(pid) {
  try {
    const text = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    const close = text.lastIndexOf(')');
    return { pid, name: text.slice(text.indexOf('(') + 1, close), ppid: Number(text.slice(close + 2).split(' ')[1]) };
  } catch {
    return null;
  }
}

// CPU seconds so far of each process of the tree under `rootPid`, by pid: { name, s }.
function snapshot(rootPid) {
  const all = fs.readdirSync('/proc').filter((d) => /^\d+$/.test(d)).map((d) => processOf(Number(d))).filter(Boolean);
  const children = new Map();
  for (const p of all) {
    if (!children.has(p.ppid)) children.set(p.ppid, []);
    children.get(p.ppid).push(p);
  }
  const tree = [];
  const queue = all.filter((p) => p.pid === rootPid);
  while (queue.length) {
    const p = queue.shift();
    tree.push(p);
    queue.push(...(children.get(p.pid) || []));
  }
  const out = new Map();
  if (!tree.length) return out;
  const lines = execFileSync(cpuTimeBin, tree.map((p) => String(p.pid)), { encoding: 'utf8' }).trim().split('\n');
  for (const [i, line] of lines.entries()) {
    const ns = Number(line.split(' ')[1]);
    if (ns >= 0) out.set(tree[i].pid, { name: tree[i].name, s: ns / 1e9 });
  }
  return out;
}

const total = (snap) => [...snap.values()].reduce((sum, p) => sum + p.s, 0);

// CPU seconds per kind of process between two snapshots (a process born in between counts whole).
function byName(before, after) {
  const out = {};
  for (const [pid, p] of after) out[p.name] = (out[p.name] || 0) + p.s - (before.get(pid)?.s ?? 0);
  return out;
}

// Measures the tree of `pid` over `seconds`, with a snapshot every second: { cpuS, wallS, byName,
// processes, steps: [{ from, to, cpuS }] }.
async function measure(pid, seconds) {
  const samples = [{ at: Date.now(), snap: snapshot(pid) }];
  const end = samples[0].at + seconds * 1000;
  while (Date.now() < end) {
    await sleep(Math.min(1000, end - Date.now()));
    samples.push({ at: Date.now(), snap: snapshot(pid) });
  }
  const first = samples[0];
  const last = samples.at(-1);
  const steps = samples.slice(1).map((s, i) => ({ from: samples[i].at, to: s.at, cpuS: total(s.snap) - total(samples[i].snap),
    byName: byName(samples[i].snap, s.snap) }));
  if (process.env.KORVAN_IDLE_TRACE) {
    for (const step of steps) {
      const parts = Object.entries(step.byName).map(([k, v]) => `${k}=${Math.round(v * 1000)}ms`).join(' ');
      console.error(`t=${Math.round((step.to - first.at) / 1000)} ${parts}`);
    }
  }
  return { cpuS: total(last.snap) - total(first.snap), wallS: (last.at - first.at) / 1000, byName: byName(first.snap, last.snap),
    processes: last.snap.size, steps: steps.map(({ from, to, cpuS }) => ({ from, to, cpuS })) };
}

// The signal looks among the calls: calls that follow one another within LOOK_TAIL_MS make one
// look, which lasts from a second before its first call (the page's timer, the bridge, the
// request) to LOOK_TAIL_MS after its last answer (the page files the list, raises its toasts).
// Answers the looks, and the CPU and the length of the seconds of `steps` that fall in one.
function looksIn(calls, steps) {
  const looks = [];
  for (const c of [...calls].sort((a, b) => a.at - b.at)) {
    const done = c.doneAt ?? c.at;
    const open = looks.at(-1);
    if (open && c.at <= open.lastDone + LOOK_TAIL_MS) open.lastDone = Math.max(open.lastDone, done);
    else looks.push({ from: c.at - 1000, lastDone: done });
  }
  const inLook = steps.filter((step) => looks.some((l) => step.from < l.lastDone + LOOK_TAIL_MS && step.to > l.from));
  return { looks: looks.length, cpuS: inLook.reduce((sum, step) => sum + step.cpuS, 0),
    wallS: inLook.reduce((sum, step) => sum + (step.to - step.from) / 1000, 0) };
}

// ---------------------------------------------------------------------------------------------
// The demo bot server behind a proxy of ours that counts the calls and the CPU each look took.

function startDemoServer(bin) {
  const child = spawn(bin, ['--host', '127.0.0.1', '--port', '0', '--token', 'bench', '--signal-every', '86400'],
    { stdio: ['ignore', 'pipe', 'pipe'] });
  return new Promise((resolve, reject) => {
    const lines = readline.createInterface({ input: child.stderr });
    lines.on('line', (line) => {
      const m = /listening on http:\/\/127\.0\.0\.1:(\d+)/.exec(line);
      if (m) resolve({ child, port: Number(m[1]) });
    });
    child.on('error', reject);
    child.on('exit', (code) => reject(new Error(`demo bot server ended with ${code}`)));
  });
}

function startCountingProxy(targetPort) {
  const agent = new http.Agent({ keepAlive: true });
  const calls = [];
  const server = http.createServer((req, res) => {
    const call = { path: req.url.split('?')[0], at: Date.now(), status: 0 };
    if (process.env.KORVAN_IDLE_TRACE) console.error(`call ${req.url}`);
    calls.push(call);
    const up = http.request({ host: '127.0.0.1', port: targetPort, method: req.method, path: req.url, headers: req.headers, agent }, (answer) => {
      call.status = answer.statusCode;
      res.writeHead(answer.statusCode, answer.headers);
      answer.pipe(res);
      answer.on('end', () => { call.doneAt = Date.now(); });
    });
    up.on('error', () => { res.writeHead(502); res.end(); });
    req.pipe(up);
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve({
    port: server.address().port,
    calls,
    close: () => { agent.destroy(); server.closeAllConnections?.(); return new Promise((r) => server.close(r)); },
  })));
}

// ---------------------------------------------------------------------------------------------
// The windows.

// A window the window manager shows (the tray icon, which bears the panel's title too, is not one).
const visibleWindow = (title) => spawnSync('wmctrl', ['-l'], { encoding: 'utf8' }).stdout
  .split('\n').some((line) => line.endsWith(` ${title}`));

function stopProcess(child) {
  if (!child || child.exitCode !== null || child.signalCode !== null) return Promise.resolve();
  return new Promise((resolve) => {
    const force = setTimeout(() => child.kill('SIGKILL'), 10000);
    child.once('exit', () => { clearTimeout(force); resolve(); });
    child.kill('SIGTERM');
  });
}

// A folder of its own for the panel: the page and assets of this tree, settings pointing at the
// proxy with an administrator token.
function panelFolder(work, port) {
  const folder = path.join(work, 'panel');
  fs.mkdirSync(path.join(folder, 'assets'), { recursive: true });
  fs.cpSync(path.join(root, 'ui'), path.join(folder, 'ui'), { recursive: true });
  for (const asset of ['korvan.ico', 'korvan.png', 'tray-icon.png']) {
    fs.copyFileSync(path.join(root, 'assets', asset), path.join(folder, 'assets', asset));
  }
  fs.writeFileSync(path.join(folder, 'panel_config.json'), JSON.stringify({
    host: '127.0.0.1', port, token: 'bench', veltrin_session: '', guest_device_id: 'bench',
    telegram_bot_username: '', notify_sound_enabled: false, admin_capable: true,
  }, null, 2));
  return folder;
}

async function hiddenPanel({ launcher, demoBin, seconds, work }) {
  const demo = await startDemoServer(demoBin);
  const proxy = await startCountingProxy(demo.port);
  const folder = panelFolder(work, proxy.port);
  const log = fs.openSync(path.join(work, 'panel.out'), 'w');
  const panel = spawn(launcher, [folder], { stdio: ['ignore', log, log] });
  const exited = () => panel.exitCode !== null || panel.signalCode !== null;
  try {
    // Loaded and connected: the first look of the notifier comes after a good check of the link.
    const signalsOk = (c) => c.path === '/api/signals' && c.status === 200;
    await until('the page connected and looked for signals', () => {
      if (exited()) throw new Error('the panel ended');
      return proxy.calls.some(signalsOk);
    });
    await until('the panel window shown', () => visibleWindow(TITLE));
    await sleep(SETTLE_MS);
    // The user closes the window: with a tray, that hides it there.
    spawnSync('wmctrl', ['-c', TITLE]);
    await until('the panel window hidden', () => !visibleWindow(TITLE));
    if (exited()) throw new Error('the panel ended on a close');
    await sleep(HIDDEN_SETTLE_MS);
    const from = proxy.calls.length;
    const m = await measure(panel.pid, seconds);
    const looks = looksIn(proxy.calls.slice(from), m.steps);
    if (exited()) throw new Error('the panel ended while hidden');
    const during = proxy.calls.slice(from);
    const paths = {};
    for (const c of during) paths[c.path] = (paths[c.path] || 0) + 1;
    return { ...m, steps: undefined, looks: looks.looks, looksCpuS: looks.cpuS, looksWallS: looks.wallS, calls: paths, signalLooks: paths['/api/signals'] || 0 };
  } catch (e) {
    e.message += `; the panel's output ends: ${fs.readFileSync(path.join(work, 'panel.out'), 'utf8').slice(-1500)}`;
    throw e;
  } finally {
    await stopProcess(panel);
    fs.closeSync(log);
    await proxy.close();
    await stopProcess(demo.child);
  }
}

async function bareWindow({ bareBin, seconds, work }) {
  const page = path.join(work, 'bare.html');
  fs.writeFileSync(page, '<!DOCTYPE html><html lang="ru"><head><meta charset="utf-8"><title>bare</title></head>'
    + '<body style="font-family: sans-serif"><h1>Обзор</h1><p>A static page: text, no script.</p></body></html>');
  const child = spawn(bareBin, [page], { stdio: ['ignore', 'pipe', 'inherit'] });
  try {
    await new Promise((resolve, reject) => {
      readline.createInterface({ input: child.stdout }).on('line', (l) => { if (l === 'loaded') resolve(); });
      child.on('exit', (code) => reject(new Error(`the bare window ended with ${code}`)));
      setTimeout(() => reject(new Error('the bare window did not load its page')), START_LIMIT_MS);
    });
    await until('the bare window shown', () => visibleWindow('korvan-bench-bare-window'));
    await sleep(SETTLE_MS);
    return { ...(await measure(child.pid, seconds)), steps: undefined };
  } finally {
    await stopProcess(child);
  }
}

// Inside the private display: a tray, then the two measurements one after the other.
async function session(args) {
  cpuTimeBin = args.cpuTimeBin;
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'korvan-idle-'));
  let tray = null;
  let notifications = null;
  try {
    tray = spawn('trayer', ['--edge', 'top', '--align', 'right', '--widthtype', 'request', '--height', '24'],
      { stdio: 'ignore' });
    tray.on('error', () => { tray = null; });
    // A notification server, as on a desktop: the toasts of a look are shown, not refused.
    notifications = spawn(NOTIFICATION_DAEMON, [], { stdio: 'ignore' });
    notifications.on('error', () => { notifications = null; });
    await sleep(1000);
    const trayRuns = tray !== null && tray.exitCode === null;
    const bare = await bareWindow({ ...args, work });
    const panel = await hiddenPanel({ ...args, work });
    console.log(`idle-result ${JSON.stringify({ bare, panel, tray: trayRuns })}`);
  } finally {
    await stopProcess(tray);
    await stopProcess(notifications);
    fs.rmSync(work, { recursive: true, force: true });
  }
}

// From bench/run.mjs: the measurement under its own display; resolves with its result.
export function benchIdleRun({ buildDir, seconds }) {
  const bins = {
    launcher: path.join(buildDir, 'tests', 'e2e', 'e2e_panel_launcher'),
    demoBin: path.join(buildDir, 'tools', 'demo-bot-server'),
    bareBin: path.join(buildDir, 'bench', 'korvan-bench-bare-window'),
    cpuTimeBin: path.join(buildDir, 'bench', 'korvan-bench-cpu-time'),
  };
  for (const bin of Object.values(bins)) {
    if (!fs.existsSync(bin)) return Promise.reject(new Error(`${bin} is missing: make bench builds it`));
  }
  const child = spawn(path.join(root, 'tests', 'e2e', 'run-under-xvfb.sh'),
    [process.execPath, fileURLToPath(import.meta.url), '--session', JSON.stringify({ ...bins, seconds })],
    { stdio: ['ignore', 'pipe', 'pipe'] });
  let out = '';
  let err = '';
  child.stdout.on('data', (d) => { out += d; });
  child.stderr.on('data', (d) => {
    if (process.env.KORVAN_IDLE_TRACE) process.stderr.write(d);
    if (err.length < 65536) err += d;
  });
  return new Promise((resolve, reject) => {
    child.on('error', reject);
    child.on('close', (code) => {
      const line = out.split('\n').find((l) => l.startsWith('idle-result '));
      if (line) resolve(JSON.parse(line.slice('idle-result '.length)));
      else reject(new Error(`the idle run ended with ${code}: ${(err || out).trim().split('\n').slice(-5).join(' | ')}`));
    });
  });
}

if (process.argv[2] === '--session') {
  session(JSON.parse(process.argv[3])).then(() => process.exit(0), (e) => {
    console.error(`idle: ${e.stack || e}`);
    process.exit(1);
  });
}
