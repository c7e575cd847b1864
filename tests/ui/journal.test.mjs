// Browser tests of the log file's place in the panel's settings: the run's facts as the start
// record gives them, and the log folder opened in the file manager.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startStaticServer, launch, openPanel } from './harness.mjs';

let browser;
let server;

before(async () => {
  browser = await launch();
  server = await startStaticServer();
});

after(async () => {
  await browser?.close();
  await server?.close();
});

test('settings show the run facts and the log file, and open the log folder', async () => {
  const p = await openPanel(browser.context, server);
  const sec = await p.section('panel-settings');
  const facts = sec.locator('#run-facts');
  await facts.waitFor();
  assert.equal(await facts.innerText(), 'Версия 2.9.22 · сборка: папка · Windows 10.0.19045 · WebView2 runtime 120.0.2210.91');
  assert.equal(await p.page.locator('#version-line').innerText(), await facts.innerText(),
    'the sidebar\'s version line carries the same facts');
  await sec.getByText('C:/Users/Иван/AppData/Roaming/KORVAN-Tavro-Veltrin/logs/panel.log').waitFor();
  const asked = await p.calls('panel_journal');
  assert.ok(asked.every((c) => c.args.length === 0), 'the sidebar and showing the section only ask');

  const open = sec.getByRole('button', { name: 'Открыть папку журнала' });
  await open.click();
  await p.waitForCall('panel_journal', asked.length + 1);
  assert.deepEqual((await p.calls('panel_journal')).at(-1).args, [true]);

  await p.setFixture('panel_journal', { ok: false, error: 'cannot open C:/x: no file manager' });
  await open.click();
  const alert = sec.getByRole('alert').filter({ hasText: 'Папка не открыта' });
  await alert.waitFor();
  assert.match(await alert.innerText(), /cannot open C:\/x: no file manager/);
  assert.deepEqual(p.errors, [], 'the page logged no script errors');
  await p.page.close();
});

test('a source run and a single-file build name their build kind in Russian', async () => {
  for (const [kind, shown] of [['source', 'из исходников'], ['single file', 'один файл']]) {
    const p = await openPanel(browser.context, server, { fixtures: { panel_journal: { ok: true, data: {
      version: '2.9.22', build_kind: kind, os: 'Debian GNU/Linux 12 (bookworm), Linux 6.1.0', web_engine: 'WebKitGTK 2.44.1',
      data_folder: '/home/u/.local/share/KORVAN-Tavro-Veltrin', log_folder: '/home/u/.local/share/KORVAN-Tavro-Veltrin/logs',
      log_file: '/home/u/.local/share/KORVAN-Tavro-Veltrin/logs/panel.log' } } } });
    const sec = await p.section('panel-settings');
    await sec.locator('#run-facts').waitFor();
    assert.equal(await sec.locator('#run-facts').innerText(),
      `Версия 2.9.22 · сборка: ${shown} · Debian GNU/Linux 12 (bookworm), Linux 6.1.0 · WebKitGTK 2.44.1`);
    await p.page.close();
  }
});

test('the sidebar names a system package in place of the build kind', async () => {
  const p = await openPanel(browser.context, server, { fixtures: { panel_version_info: { ok: true, data: {
    version: '2.9.23', updatable: true, install_kind: 'package', exe_path: '/opt/korvan-tavro-veltrin/korvan-tavro-veltrin',
    launch_path: '', install_dir: '/opt/korvan-tavro-veltrin', manifest_url: '', skipped_version: '' } } } });
  const line = p.page.locator('#version-line');
  await line.filter({ hasText: 'Версия' }).waitFor();
  assert.equal(await line.innerText(),
    'Версия 2.9.23 · сборка: пакет системы · Windows 10.0.19045 · WebView2 runtime 120.0.2210.91');
  await p.page.close();
});

test('a build without the maker\'s key says that its updates are not signed', async () => {
  const version = { version: '2.9.22', updatable: true, install_kind: 'folder', exe_path: '/a/korvan-tavro-veltrin',
    launch_path: '', install_dir: '/a', manifest_url: '', skipped_version: '' };
  const check = { current_version: '2.9.22', latest_version: '2.9.22', update_available: false, download_url: 'https://korvan-tavro.example/p.zip',
    package_type: 'zip', notes: '', released_at: '', skipped_version: '', skipped_this_version: false, updatable: true };
  // updates_signed as the panel answers it: false names it everywhere; true, or an older panel
  // without the key, leaves the line as it was.
  for (const [signed, named] of [[false, true], [true, false], [undefined, false]]) {
    const p = await openPanel(browser.context, server, { fixtures: {
      panel_version_info: { ok: true, data: { ...version, updates_signed: signed } },
      check_panel_update: { ok: true, data: { ...check, updates_signed: signed } } } });
    const line = p.page.locator('#version-line');
    await line.filter({ hasText: 'Версия' }).waitFor();
    assert.equal(await line.innerText(), ['Версия 2.9.22', 'сборка: папка', named ? 'обновления не подписаны' : null,
      'Windows 10.0.19045', 'WebView2 runtime 120.0.2210.91'].filter(Boolean).join(' · '), `updates_signed ${signed}`);
    const sec = await p.section('panel-settings');
    await sec.getByRole('button', { name: 'Проверить обновления' }).click();
    await sec.getByText('У вас последняя версия (2.9.22)').waitFor();
    assert.equal(await sec.getByText('Эта сборка: обновления не подписаны, она установит любой пакет с сайта.').count(), named ? 1 : 0);
    assert.deepEqual(p.errors, [], 'the page logged no script errors');
    await p.page.close();
  }
});
