// Browser tests of what a trader still tripped over: a deploy sent twice, dates a day off west
// of Moscow, English words and errors that blame the wrong thing, work done while the panel
// sits in the tray, and the windowed tables under the keyboard.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startStaticServer, launch, openPanel } from './harness.mjs';
import { SIGNALS, signal } from './fixtures.mjs';

const browsers = {};
const servers = [];

before(async () => {
  browsers.local = await launch();
});

after(async () => {
  for (const b of Object.values(browsers)) await b.close();
  await Promise.all(servers.map((s) => s.close()));
});

async function browserIn(timezoneId) {
  if (!browsers[timezoneId]) browsers[timezoneId] = await launch({ timezoneId });
  return browsers[timezoneId];
}

async function panel({ zone, ...opts } = {}) {
  const server = await startStaticServer();
  servers.push(server);
  const browser = zone ? await browserIn(zone) : browsers.local;
  const p = await openPanel(browser.context, server, opts);
  p.done = async () => {
    assert.deepEqual(p.errors, [], 'the page logged no script errors');
    await p.page.close();
  };
  return p;
}

const ok = (data, ms = 5) => ({ ok: true, data, ms });

// Answers every held call of `op` with the answer it would have had, and stops holding it.
async function releaseAll(p, op) {
  await p.page.evaluate(async (o) => {
    const f = window.__fixtures[o];
    if (f && f.__held) window.__fixtures[o] = f.answer;
    for (const c of (window.__held[o] || []).splice(0)) c.resolve(JSON.parse(JSON.stringify(c.answer)));
    await window.__settle();
  }, op);
}

test('one deploy per confirmation: the button is busy from the first click, and the dialog answers only its opener', async () => {
  const p = await panel();
  const sec = await p.section('deploy');
  await sec.getByText('bot/main.py').waitFor();
  await sec.locator('#deploy-files').setInputFiles([{ name: 'new.py', mimeType: 'text/x-python', buffer: Buffer.from('print(1)\n') }]);
  const manifest = (await p.calls('deploy_manifest')).length;
  await p.hold('deploy_manifest');
  await sec.getByRole('button', { name: 'Отправить на сервер' }).dblclick();
  await p.waitForHeld('deploy_manifest');
  await releaseAll(p, 'deploy_manifest');
  assert.equal((await p.calls('deploy_manifest')).length, manifest + 1, 'the second click asked nothing');
  assert.equal(await sec.locator('button[aria-busy="true"]').count(), 1, 'the send button is busy');
  await p.page.locator('#confirm').getByRole('button', { name: 'Отправить' }).click();
  await sec.getByText(/Файлы отправлены/).waitFor();
  assert.equal((await p.calls('deploy_files')).length, 1, 'one deploy');

  // Two questions at once: the second is refused, and the first gets the answer to its own.
  const answers = p.page.evaluate(async () => {
    const { confirmDialog } = await import('./js/controls.js');
    const first = confirmDialog('Первый вопрос', 'один');
    const second = await confirmDialog('Второй вопрос', 'два');
    return [second, await first];
  });
  await p.page.waitForSelector('#confirm[open]');
  assert.equal(await p.page.locator('#confirm-title').innerText(), 'Первый вопрос', 'the open question stays the first one');
  await p.page.locator('#confirm').getByRole('button', { name: 'Подтвердить' }).click();
  assert.deepEqual(await answers, [false, true]);
  await p.done();
});
