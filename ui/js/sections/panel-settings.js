// Настройки панели: connection to the bot, notifications and sound, start at login, version
// and updates, the log file, window diagnostics and links.
import { call } from '../api.js';
import { h, clear } from '../dom.js';
import { msgBox, showMsg, clearMsg, errorBox, markField } from '../messages.js';
import { busy, toast } from '../feedback.js';
import { switchControl, confirmDialog } from '../controls.js';
import { kv } from '../display.js';
import { fmtTime, fmtBytes } from '../format.js';
import { emit, on, CONFIG, RECONNECT, SERVER_CHANGING } from '../events.js';

// Only a secure web page may be opened from the update manifest's download address.
export function safeDownloadUrl(value) {
  try {
    const u = new URL(String(value ?? '').trim());
    return u.protocol === 'https:' && u.hostname ? u.href : '';
  } catch {
    return '';
  }
}

const LOOPBACK = '127.0.0.1';

// The server field without its scheme: a bare name means http, as in older settings.
function hostPart(value) {
  return String(value ?? '').trim().replace(/^https?:\/\//i, '').replace(/\/+$/, '');
}

// Plain http to another computer: the tokens cross the network readable.
export function tokensInClear(value) {
  const v = String(value ?? '').trim();
  if (/^https:\/\//i.test(v)) return false;
  const name = hostPart(v).toLowerCase();
  return !(name === '' || name === 'localhost' || name === '::1' || name === '[::1]' || name.startsWith('127.'));
}

// Pages of the maker's site, under the address the update manifest comes from.
const SITE_LINKS = [['Сайт Veltrin', '/ru/veltrin'], ['Загрузки', '/downloads/']];

// ---- connection to the bot ----

// The server's address, port, administrator token and Telegram bot name. `refill` puts the
// saved settings back into the whole page after a save.
function connectionPane(ctx, refill) {
  const host = h('input', { type: 'text', id: 'cfg-host', autocomplete: 'off', spellcheck: 'false' });
  const port = h('input', { type: 'text', id: 'cfg-port', inputmode: 'numeric', style: 'width:110px' });
  const token = h('input', { type: 'password', id: 'cfg-token', autocomplete: 'off', spellcheck: 'false' });
  const showToken = h('button', { class: 'btn btn-small btn-ghost', type: 'button', 'aria-pressed': 'false', 'aria-label': 'Показать токен' }, 'Показать');
  const tgName = h('input', { type: 'text', id: 'cfg-telegram', placeholder: 'korvan_bot', autocomplete: 'off' });
  const hostErr = h('div', { class: 'field-error', role: 'alert' });
  const clearWarn = h('div', { class: 'field-hint field-warn', id: 'cfg-host-clear', hidden: true },
    'Токен передаётся без шифрования: для сервера в сети укажите адрес с https://');
  const showClearWarn = () => { clearWarn.hidden = !tokensInClear(host.value); };
  host.addEventListener('input', showClearWarn);
  const portErr = h('div', { class: 'field-error', role: 'alert' });
  const saveBtn = h('button', { class: 'btn btn-primary', type: 'submit' }, 'Сохранить подключение');
  const connMsg = msgBox();
  const connForm = h('form', { novalidate: true },
    h('div', { class: 'form-grid' },
      h('label', { class: 'field' }, h('span', {}, 'Адрес сервера'), host, hostErr, clearWarn),
      h('label', { class: 'field' }, h('span', {}, 'Порт'), port, portErr),
      h('label', { class: 'field' }, h('span', {}, 'Токен администратора'), h('div', { class: 'row tight' }, token, showToken)),
      h('label', { class: 'field' }, h('span', {}, 'Имя Telegram-бота'), tgName,
        h('span', { class: 'field-hint' }, 'Пустое поле оставляет прежнее имя'))),
    h('div', { class: 'row', style: 'margin-top:14px' }, saveBtn), connMsg);
  const el = h('div', { class: 'card' }, h('div', { class: 'card-head' }, h('h2', {}, 'Подключение к боту')), connForm);

  showToken.addEventListener('click', () => {
    const shown = token.type === 'text';
    token.type = shown ? 'password' : 'text';
    showToken.setAttribute('aria-pressed', shown ? 'false' : 'true');
    showToken.setAttribute('aria-label', shown ? 'Показать токен' : 'Скрыть токен');
    showToken.textContent = shown ? 'Показать' : 'Скрыть';
  });

  connForm.addEventListener('submit', async (e) => {
    e.preventDefault();
    clearMsg(connMsg);
    const hv = host.value.trim();
    const pv = port.value.trim();
    const pn = Number(pv);
    const bare = hv.replace(/^https?:\/\//i, '');
    const hostOk = markField(host, /\s|\/|^https?:/i.test(bare) || (bare === '' && hv !== '') ? 'Имя или IP-адрес, можно с https://, без пути' : '', { line: hostErr });
    const portOk = markField(port, !/^\d+$/.test(pv) || pn < 1 || pn > 65535 ? 'Порт — целое число от 1 до 65535' : '', { line: portErr });
    if (!hostOk || !portOk) {
      (hostOk ? port : host).focus();
      return;
    }
    // An empty address means this computer: say so instead of saving it silently.
    if (!hv) {
      if (!await confirmDialog('Адрес сервера не указан', `Панель будет подключаться к боту на этом компьютере (${LOOPBACK}). Продолжить?`, `Использовать ${LOOPBACK}`)) {
        host.focus();
        return;
      }
      host.value = LOOPBACK;
    }
    emit(SERVER_CHANGING);
    const res = await busy(saveBtn, () => call('save_config', hv || LOOPBACK, pn, token.value.trim(), tgName.value), { label: 'Сохранение' });
    if (!res.ok) {
      showMsg(connMsg, 'error', res.error, { prefix: 'Не сохранено' });
      ctx.reloadConfig();
      return;
    }
    await ctx.reloadConfig();
    refill();
    showMsg(connMsg, 'ok', 'Подключение сохранено');
    toast('Настройки подключения сохранены', 'ok', 3000);
    emit(RECONNECT);
  });

  return {
    el,
    fill(c) {
      host.value = c.host ?? '';
      showClearWarn();
      port.value = c.port ?? '';
      token.value = c.token ?? '';
      tgName.value = c.telegram_bot_username ?? '';
    },
  };
}

// ---- notifications ----

// The sound switch and tries of both sounds and of a notification.
function notificationsPane(ctx) {
  const soundSw = switchControl('Звук уведомлений', true, async (enabled, input) => {
    input.disabled = true;
    const res = await call('save_notify_sound', enabled);
    input.disabled = false;
    if (!res.ok) {
      input.checked = !enabled;
      showMsg(notifyMsg, 'error', res.error);
      return;
    }
    showMsg(notifyMsg, 'ok', enabled ? 'Звук включён' : 'Звук выключен');
    ctx.reloadConfig();
  }, { id: 'cfg-sound' });
  const playSignal = h('button', { class: 'btn', type: 'button' }, '♪ Звук сигнала');
  const playAnalyzer = h('button', { class: 'btn', type: 'button' }, '♪ Звук Анализера');
  const testToast = h('button', { class: 'btn', type: 'button' }, 'Тестовое уведомление');
  const notifyMsg = msgBox();
  const el = h('div', { class: 'card' }, h('div', { class: 'card-head' }, h('h2', {}, 'Уведомления')), soundSw,
    h('div', { class: 'row', style: 'margin-top:12px' }, playSignal, playAnalyzer, testToast), notifyMsg);

  const play = (kind) => async () => {
    const res = await call('play_notify_sound', kind);
    if (!res.ok) showMsg(notifyMsg, 'error', 'Звук не воспроизведён');
    else clearMsg(notifyMsg);
  };
  playSignal.addEventListener('click', play('signal'));
  playAnalyzer.addEventListener('click', play('analyzer'));
  testToast.addEventListener('click', async () => {
    const res = await busy(testToast, () => call('test_windows_toast'), { label: 'Отправка' });
    if (res.ok) showMsg(notifyMsg, 'ok', 'Тестовое уведомление отправлено');
    else showMsg(notifyMsg, 'error', res.error, { prefix: 'Уведомление не показано' });
  });

  return {
    el,
    fill(c) {
      soundSw.input.checked = c.notify_sound_enabled !== false;
    },
  };
}

// ---- start at login ----

function autostartPane() {
  const autoSw = switchControl('Запускать при входе в систему', false, async (enabled, input) => {
    input.disabled = true;
    const res = await call('set_autostart', enabled);
    input.disabled = false;
    if (!res.ok) {
      input.checked = !enabled;
      showMsg(autoMsg, 'error', res.error);
      return;
    }
    input.checked = !!(res.data && res.data.enabled);
    showMsg(autoMsg, 'ok', input.checked ? 'Автозапуск включён' : 'Автозапуск выключен');
  }, { id: 'cfg-autostart' });
  const autoMsg = msgBox();
  const el = h('div', { class: 'card' }, h('div', { class: 'card-head' }, h('h2', {}, 'Автозапуск')), autoSw, autoMsg);

  async function load() {
    const res = await call('get_autostart');
    if (!res.ok) {
      showMsg(autoMsg, 'error', res.error);
      return;
    }
    const d = res.data || {};
    autoSw.input.checked = !!d.enabled;
    autoSw.input.disabled = !d.supported;
    if (!d.supported) showMsg(autoMsg, 'info', 'Автозапуск доступен только для установленной версии панели');
  }

  return { el, load };
}

// ---- version and updates ----

// The running version, the update check and what it found: install, skip or the download page.
// onVersion(info) hears every version record loaded.
function versionPane(onVersion) {
  const versionBox = h('div', { class: 'muted' }, 'Загрузка…');
  const checkBtn = h('button', { class: 'btn btn-primary', type: 'button' }, 'Проверить обновления');
  const updateBox = h('div');
  const updateMsg = msgBox();
  const el = h('div', { class: 'card', style: 'margin-top:14px' }, h('div', { class: 'card-head' }, h('h2', {}, 'Версия и обновления'), checkBtn),
    versionBox, updateBox, updateMsg);

  async function loadVersion() {
    const res = await call('panel_version_info');
    if (!res.ok) {
      clear(versionBox, errorBox(res.error));
      return;
    }
    const v = res.data || {};
    onVersion(v);
    clear(versionBox, kv([
      ['Версия', h('b', {}, v.version ?? '—')],
      ['Обновляется автоматически', v.updatable ? 'да' : 'нет'],
      ['Установлена в', v.install_dir || undefined],
      ['Исполняемый файл', v.exe_path || undefined],
      ['Пропущена версия', v.skipped_version || undefined],
      ['Подпись', v.updates_signed === false ? UNSIGNED_UPDATES : undefined],
    ]));
  }

  function renderCheck(d) {
    const unsignedNote = d.updates_signed === false
      ? h('div', { class: 'muted small', style: 'margin-top:8px' }, `Эта сборка: ${UNSIGNED_UPDATES}, она установит любой пакет с сайта.`) : null;
    if (d.error) {
      clear(updateBox, errorBox(d.error, { prefix: 'Проверка не удалась' }), unsignedNote);
      return;
    }
    if (!d.update_available) {
      clear(updateBox, h('div', { class: 'msg msg-ok' }, `У вас последняя версия (${d.current_version}). Последняя на сайте: ${d.latest_version || '—'}.`), unsignedNote);
      return;
    }
    const installBtn = h('button', { class: 'btn btn-primary', type: 'button', disabled: d.updatable === false }, `Установить ${d.latest_version}`);
    const skipBtn = h('button', { class: 'btn', type: 'button' }, d.skipped_this_version ? 'Отменить пропуск' : 'Пропустить эту версию');
    const download = safeDownloadUrl(d.download_url);
    const dlBtn = h('button', { class: 'btn btn-ghost', type: 'button', disabled: !download,
      title: download ? download : 'Адрес загрузки не защищён (нужен https://) и не будет открыт' }, 'Страница загрузки ↗');
    clear(updateBox, h('div', { class: 'card', style: 'background:var(--panel-2);margin-top:12px' },
      h('div', { class: 'card-head' }, h('h2', {}, `Доступна версия ${d.latest_version}`),
        d.released_at ? h('span', { class: 'muted small' }, `от ${fmtTime(d.released_at)}`) : null,
        d.skipped_this_version ? h('span', { class: 'pill pill-muted' }, 'пропущена') : null),
      d.notes ? h('div', { class: 'answer', style: 'margin-bottom:12px' }, d.notes) : h('div', { class: 'muted' }, 'Описание изменений не приложено'),
      h('div', { class: 'row', style: 'margin-top:12px' }, installBtn, skipBtn, dlBtn),
      d.updatable === false ? h('div', { class: 'muted small', style: 'margin-top:8px' }, 'Эта копия панели не обновляется сама: скачайте новую версию со страницы загрузки.') : null,
      download ? null : h('div', { class: 'muted small', style: 'margin-top:8px' }, 'Адрес загрузки в описании версии не защищён (нужен https://), панель его не откроет.'),
      unsignedNote));
    dlBtn.addEventListener('click', async () => {
      if (!download) return;
      const res = await call('open_external', download);
      if (!res.ok) showMsg(updateMsg, 'error', res.error);
    });
    skipBtn.addEventListener('click', async () => {
      const res = await busy(skipBtn, () => call('skip_panel_update', d.skipped_this_version ? '' : d.latest_version), { label: 'Сохранение' });
      if (!res.ok) {
        showMsg(updateMsg, 'error', res.error);
        return;
      }
      showMsg(updateMsg, 'ok', res.data && res.data.skipped_version ? `Версия ${res.data.skipped_version} пропущена` : 'Пропуск отменён');
      loadVersion();
      check();
    });
    installBtn.addEventListener('click', async () => {
      if (!await confirmDialog('Установить обновление?', `Панель скачает версию ${d.latest_version}, закроется и запустится снова.`, 'Установить')) return;
      clearMsg(updateMsg);
      showMsg(updateMsg, 'info', 'Скачивание обновления… Панель перезапустится сама, когда всё будет готово.');
      const res = await busy(installBtn, () => call('apply_panel_update'), { label: 'Обновление', long: true, hint: 'скачивание' });
      if (!res.ok) {
        showMsg(updateMsg, 'error', res.error, { prefix: 'Обновление не установлено' });
        return;
      }
      const r = res.data || {};
      showMsg(updateMsg, 'ok', `Загружено ${r.bytes !== undefined ? fmtBytes(r.bytes) : 'обновление'}. Версия ${r.latest_version ?? d.latest_version} устанавливается, панель перезапускается…`);
    });
  }

  async function check() {
    clearMsg(updateMsg);
    const res = await busy(checkBtn, () => call('check_panel_update'), { label: 'Проверка' });
    if (!res.ok) {
      showMsg(updateMsg, 'error', res.error);
      return;
    }
    renderCheck(res.data || {});
  }
  checkBtn.addEventListener('click', check);

  return { el, load: loadVersion };
}

// ---- log file ----

// A build without the maker's key installs any package the site serves: the version line and
// the update card say so.
export const UNSIGNED_UPDATES = 'обновления не подписаны';
const BUILD_KINDS = { source: 'из исходников', folder: 'папка', 'single file': 'один файл', package: 'пакет системы' };

// The facts of this run in one line, the same as the log's start record, so a user can read
// them out.
export function runFactsLine(d) {
  return [`Версия ${d.version ?? '—'}`, `сборка: ${BUILD_KINDS[d.build_kind] ?? d.build_kind ?? '—'}`,
    d.updates_signed === false ? UNSIGNED_UPDATES : null, d.os, d.web_engine]
    .filter(Boolean).join(' · ');
}

// Where the log is, the version line with the run's facts, and the log folder opened in the
// file manager.
function journalPane() {
  const factsBox = h('div', { class: 'muted' }, 'Загрузка…');
  const openBtn = h('button', { class: 'btn', type: 'button' }, 'Открыть папку журнала');
  const journalMsg = msgBox();
  const el = h('div', { class: 'card', style: 'margin-top:14px' }, h('div', { class: 'card-head' }, h('h2', {}, 'Журнал'), openBtn),
    factsBox, journalMsg);

  function render(d) {
    clear(factsBox, h('div', { id: 'run-facts', class: 'small', style: 'user-select:text' }, runFactsLine(d)), kv([
      ['Файл журнала', d.log_file || undefined],
      ['Папка данных', d.data_folder || undefined],
    ]));
  }

  async function load() {
    const res = await call('panel_journal');
    if (!res.ok) {
      clear(factsBox, errorBox(res.error));
      return;
    }
    render(res.data || {});
  }

  openBtn.addEventListener('click', async () => {
    clearMsg(journalMsg);
    const res = await busy(openBtn, () => call('panel_journal', true), { label: 'Открытие' });
    if (!res.ok) showMsg(journalMsg, 'error', res.error, { prefix: 'Папка не открыта' });
    else render(res.data || {});
  });

  return { el, load };
}

// ---- window and links ----

// The window's state and a way to bring it forward, and the maker's site once its address is
// known (showSiteLinks, from the update manifest's address).
function windowPane() {
  const hiddenBtn = h('button', { class: 'btn', type: 'button' }, 'Состояние окна');
  const showBtn = h('button', { class: 'btn', type: 'button' }, 'Показать окно');
  const windowMsg = msgBox();
  const links = h('div', { class: 'row', style: 'margin-top:10px' });
  const el = h('div', { class: 'card', style: 'margin-top:14px' }, h('div', { class: 'card-head' }, h('h2', {}, 'Окно и ссылки')),
    h('div', { class: 'row' }, hiddenBtn, showBtn), links, windowMsg);

  hiddenBtn.addEventListener('click', async () => {
    const res = await call('is_panel_hidden');
    if (!res.ok) showMsg(windowMsg, 'error', res.error);
    else showMsg(windowMsg, 'info', res.data && res.data.hidden ? 'Окно скрыто в трей' : 'Окно на экране');
  });
  showBtn.addEventListener('click', async () => {
    const res = await call('show_window');
    showMsg(windowMsg, res.ok ? 'ok' : 'error', res.ok ? 'Окно показано' : res.error);
  });

  return {
    el,
    showSiteLinks(manifestUrl) {
      let origin = '';
      try { origin = new URL(manifestUrl).origin; } catch { /* no site known */ }
      clear(links, origin ? SITE_LINKS.map(([t, path]) => h('button', { class: 'btn btn-ghost', type: 'button',
        onclick: async () => {
          const res = await call('open_external', origin + path);
          if (!res.ok) showMsg(windowMsg, 'error', res.error);
        } }, `${t} ↗`)) : null);
    },
  };
}

export default {
  id: 'panel-settings',
  title: 'Настройки панели',
  icon: '☷',
  create(ctx) {
    const connection = connectionPane(ctx, () => fillConfig());
    const notifications = notificationsPane(ctx);
    const autostart = autostartPane();
    const windowAndLinks = windowPane();
    const version = versionPane((v) => windowAndLinks.showSiteLinks(v.manifest_url));
    const journal = journalPane();

    const el = h('section', {},
      h('div', { class: 'section-head' }, h('h1', {}, 'Настройки панели')),
      connection.el,
      h('div', { class: 'grid grid-2', style: 'margin-top:14px' }, notifications.el, autostart.el),
      version.el,
      journal.el,
      windowAndLinks.el);

    function fillConfig() {
      const c = ctx.state.config || {};
      connection.fill(c);
      notifications.fill(c);
    }

    on(CONFIG, () => {
      if (!el.contains(document.activeElement) || document.activeElement === document.body) fillConfig();
    });

    return {
      el,
      show() {
        fillConfig();
        autostart.load();
        version.load();
        journal.load();
      },
    };
  },
};
