// Browser tests of the server address's scheme in the panel settings: https:// and http:// are
// taken as typed, and plain http to another computer is called out as unencrypted.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startStaticServer, launch, openPanel } from './harness.mjs';
import { baseFixtures } from './fixtures.mjs';

let browser;
const servers = [];

before(async () => {
  browser = await launch();
});

after(async () => {
  await browser?.close();
  await Promise.all(servers.map((s) => s.close()));
});

async function settings(host) {
  const server = await startStaticServer();
  servers.push(server);
  const config = baseFixtures().load_config;
  const p = await openPanel(browser.context, server, { fixtures: { load_config: { ...config, data: { ...config.data, host } } } });
  const sec = await p.section('panel-settings');
  await sec.locator('#cfg-host').waitFor();
  return { p, sec, warning: sec.locator('#cfg-host-clear') };
}

test('the unencrypted-token warning follows the address: shown for plain http to another computer only', async () => {
  const { p, sec, warning } = await settings('bot.example');
  assert.equal(await warning.isVisible(), true, 'a saved bare host means http');
  assert.match(await warning.innerText(), /без шифрования/);
  const cases = [
    ['https://bot.example', false], ['HTTPS://10.0.0.7', false], ['127.0.0.1', false], ['localhost', false],
    ['http://127.0.0.5', false], ['', false], ['[::1]', false],
    ['http://bot.example', true], ['10.0.0.7', true], ['192.168.1.20', true],
  ];
  for (const [host, shown] of cases) {
    await sec.locator('#cfg-host').fill(host);
    assert.equal(await warning.isVisible(), shown, host || '(empty)');
  }
  assert.deepEqual(p.errors, []);
  await p.page.close();
});

test('an address with https:// or http:// is saved as typed, and the warning goes with https', async () => {
  const { p, sec, warning } = await settings('https://bot.example');
  assert.equal(await warning.isVisible(), false);
  for (const typed of ['https://bot.example', 'http://10.0.0.7']) {
    await sec.locator('#cfg-host').fill(` ${typed} `);
    await sec.getByRole('button', { name: 'Сохранить подключение' }).click();
    // The message is cleared at the click and shown once the save and the refill are done.
    await sec.getByText('Подключение сохранено').waitFor();
  }
  const saved = (await p.calls('save_config')).map((c) => c.args[0]);
  assert.deepEqual(saved, ['https://bot.example', 'http://10.0.0.7']);
  assert.equal(await sec.locator('#cfg-host').getAttribute('aria-invalid'), null);
  assert.deepEqual(p.errors, []);
  await p.page.close();
});
