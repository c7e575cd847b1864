// Деплой: the bot's deploy manifest, files chosen by the user sent to the bot, and a restart
// with a confirmation.
import { call } from '../api.js';
import { h, clear } from '../dom.js';
import { msgBox, showMsg, clearMsg, errorBox } from '../messages.js';
import { busy, toast } from '../feedback.js';
import { confirmDialog } from '../controls.js';
import { jsonBlock, kv } from '../display.js';
import { fmtTime, fmtBytes, countOf, zoneLabel } from '../format.js';
import { dataTable, col } from '../table.js';

function readBase64(file) {
  return new Promise((resolve, reject) => {
    const r = new FileReader();
    r.onload = () => resolve(String(r.result).replace(/^data:[^,]*,/, ''));
    r.onerror = () => reject(r.error || new Error('Файл не прочитан'));
    r.readAsDataURL(file);
  });
}

const FILE_FORMS = ['файл', 'файла', 'файлов'];

// A path inside the bot's folder as the server lists it: no "./" or empty steps.
export function normalPath(p) {
  return String(p).trim().split('/').filter((step) => step !== '' && step !== '.').join('/');
}

// What a deployment will do to the bot's folder: the path each file goes to (a file the server
// already has, whatever the case or "./" it was typed with, keeps the server's own spelling), the
// paths it overwrites and the paths it adds.
export function deployPlan(paths, manifestFiles) {
  const existing = new Map((manifestFiles || []).map((f) => String(f.path ?? f.name ?? ''))
    .map((p) => [normalPath(p).toLowerCase(), p]));
  const targets = paths.map((p) => existing.get(normalPath(p).toLowerCase()) ?? normalPath(p));
  const known = new Set(existing.values());
  return { paths: targets, overwrite: targets.filter((p) => known.has(p)), add: targets.filter((p) => !known.has(p)) };
}

export default {
  id: 'deploy',
  title: 'Деплой',
  icon: '⇪',
  create() {
    const msg = msgBox();
    const manifestBox = h('div', { class: 'muted' }, 'Загрузка…');
    const manifestBtn = h('button', { class: 'btn btn-small', type: 'button' }, '↻ Обновить');
    const picker = h('input', { type: 'file', id: 'deploy-files', multiple: true, 'aria-label': 'Выбрать файлы' });
    const folder = h('input', { type: 'text', id: 'deploy-folder', placeholder: 'bot/', style: 'width:200px', 'aria-label': 'Папка на сервере' });
    const chosenBox = h('div', { class: 'muted small' }, 'Файлы не выбраны');
    const sendBtn = h('button', { class: 'btn btn-primary', type: 'button', disabled: true }, 'Отправить на сервер');
    const clearBtn = h('button', { class: 'btn', type: 'button' }, 'Очистить');
    const uploadMsg = msgBox();
    const answerBox = h('div');
    const restartBtn = h('button', { class: 'btn btn-danger', type: 'button' }, '⟲ Перезапустить бота');
    const restartMsg = msgBox();
    let manifest = null;
    let chosen = [];

    const el = h('section', {},
      h('div', { class: 'section-head' }, h('h1', {}, 'Деплой')),
      msg,
      h('div', { class: 'card' }, h('div', { class: 'card-head' }, h('h2', {}, 'Файлы на сервере'), manifestBtn), manifestBox),
      h('div', { class: 'card' }, h('div', { class: 'card-head' }, h('h2', {}, 'Загрузить файлы')),
        h('div', { class: 'row' }, picker, h('label', { class: 'row tight' }, h('span', { class: 'muted' }, 'Папка на сервере'), folder)),
        h('div', { style: 'margin-top:12px' }, chosenBox),
        h('div', { class: 'row', style: 'margin-top:12px' }, sendBtn, clearBtn),
        uploadMsg, answerBox),
      h('div', { class: 'card' }, h('div', { class: 'card-head' }, h('h2', {}, 'Перезапуск')),
        h('p', { class: 'muted', style: 'margin-top:0' }, 'Бот перезапустится и прочитает новые файлы. Сигналы на время перезапуска не приходят.'),
        restartBtn, restartMsg));

    async function loadManifest() {
      const res = await call('deploy_manifest');
      if (!res.ok) {
        manifest = null;
        clear(manifestBox, errorBox(res.error));
        return;
      }
      manifest = res.data || {};
      const files = Array.isArray(manifest.files) ? manifest.files : [];
      const head = kv([
        ['Корень', manifest.root],
        ['Разрешённые типы', Array.isArray(manifest.allowed_extensions) ? manifest.allowed_extensions.join(' ') : undefined],
        ['Макс. размер файла', manifest.max_file_bytes !== undefined ? fmtBytes(manifest.max_file_bytes) : undefined],
      ]);
      const table = files.length ? dataTable(files, [
        col('Путь', (f) => f.path ?? f.name ?? JSON.stringify(f), 'mono'),
        col('Размер', (f) => fmtBytes(f.size), 'num right'),
        col(`Изменён, ${zoneLabel()}`, (f) => fmtTime(f.modified_at ?? f.mtime), 'num'),
        col('SHA-256', (f) => h('td', { class: 'mono faint', title: f.sha256 || '' }, f.sha256 ? `${String(f.sha256).slice(0, 12)}…` : '—')),
      ], { label: 'Файлы бота', style: 'margin-top:12px;max-height:300px' }) : null;
      const extra = Object.keys(manifest).filter((k) => !['root', 'allowed_extensions', 'max_file_bytes', 'files'].includes(k));
      clear(manifestBox, head, table, extra.length ? h('details', { style: 'margin-top:10px' },
        h('summary', { class: 'muted' }, 'Весь манифест (JSON)'), jsonBlock(manifest)) : null);
    }

    function targetPath(name) {
      const dir = folder.value.trim().replace(/^\/+/, '');
      return dir ? `${dir.replace(/\/+$/, '')}/${name}` : name;
    }

    function problems(entry) {
      const p = entry.path.value.trim();
      if (!p) return 'Укажите путь';
      if (p.includes('\\')) return 'Разделяйте папки косой чертой «/», не «\\»';
      if (/^[A-Za-z]:/.test(p) || p.includes(':')) return 'Путь без диска: внутри папки бота';
      if (p.startsWith('/') || p.split('/').includes('..')) return 'Путь должен быть внутри папки бота';
      if (!normalPath(p)) return 'Укажите путь';
      const max = Number(manifest?.max_file_bytes);
      if (Number.isFinite(max) && entry.file.size > max) return `Больше ${fmtBytes(max)}`;
      const allowed = Array.isArray(manifest?.allowed_extensions) ? manifest.allowed_extensions : null;
      if (allowed && allowed.length && !allowed.some((ext) => p.toLowerCase().endsWith(String(ext).toLowerCase()))) {
        return `Тип не из списка: ${allowed.join(' ')}`;
      }
      return '';
    }

    function renderChosen() {
      sendBtn.disabled = !chosen.length;
      if (!chosen.length) {
        clear(chosenBox, 'Файлы не выбраны');
        return;
      }
      clear(chosenBox, dataTable(chosen, [
        col('Файл', (entry) => entry.file.name),
        col('Путь на сервере', (entry) => {
          const err = h('span', { class: 'field-error' }, problems(entry));
          entry.path.oninput = () => { err.textContent = problems(entry); };
          return h('td', {}, entry.path, ' ', err);
        }),
        col('Размер', (entry) => fmtBytes(entry.file.size), 'num right'),
        col('', (entry) => {
          const rm = h('button', { class: 'btn btn-ghost btn-small', type: 'button', 'aria-label': `Убрать ${entry.file.name}` }, '✕');
          rm.addEventListener('click', () => {
            chosen = chosen.filter((c) => c !== entry);
            renderChosen();
          });
          return rm;
        }, 'right'),
      ], { label: 'Выбранные файлы' }));
    }

    picker.addEventListener('change', () => {
      for (const file of picker.files) {
        chosen = chosen.filter((c) => c.file.name !== file.name);
        chosen.push({ file, path: h('input', { type: 'text', value: targetPath(file.name), 'aria-label': `Путь для ${file.name}`, style: 'width:100%' }) });
      }
      picker.value = '';
      renderChosen();
    });
    folder.addEventListener('change', () => {
      for (const c of chosen) c.path.value = targetPath(c.file.name);
      renderChosen();
    });
    clearBtn.addEventListener('click', () => {
      chosen = [];
      clearMsg(uploadMsg);
      clear(answerBox);
      renderChosen();
    });

    // The button is busy from the first click until the deploy ends: a second click while the
    // manifest loads or the question is open never starts a second deploy.
    sendBtn.addEventListener('click', async () => {
      await busy(sendBtn, deployChosen, { label: 'Деплой' });
      sendBtn.disabled = !chosen.length;
    });

    async function deployChosen() {
      clearMsg(uploadMsg);
      const bad = chosen.map((c) => [c, problems(c)]).find(([, p]) => p);
      if (bad) {
        showMsg(uploadMsg, 'error', `${bad[0].file.name}: ${bad[1]}`);
        bad[0].path.focus();
        return;
      }
      // The bot runs these files: say what will be replaced before anything is sent.
      await loadManifest();
      const known = Array.isArray(manifest?.files);
      const plan = deployPlan(chosen.map((c) => c.path.value), manifest?.files);
      const { paths } = plan;
      const list = (title, items) => (items.length ? [h('div', { style: 'margin-top:8px' }, title), h('ul', {}, items.map((p) => h('li', { class: 'mono' }, p)))] : []);
      const ok = await confirmDialog('Отправить файлы на сервер бота?', [
        h('div', {}, `${countOf(paths.length, FILE_FORMS)} в папку бота${manifest?.root ? ` ${manifest.root}` : ''}.`),
        ...list(`Будут перезаписаны (${plan.overwrite.length}):`, plan.overwrite),
        ...list(`Новые (${plan.add.length}):`, plan.add),
        known ? null : h('div', { class: 'msg msg-error' }, 'Список файлов сервера не получен: файлы с такими путями будут перезаписаны.'),
      ], plan.overwrite.length ? 'Перезаписать и отправить' : 'Отправить');
      if (!ok) return;
      const res = await busy(null, async () => {
        const files = [];
        for (const [i, c] of chosen.entries()) {
          files.push({ path: paths[i], content_b64: await readBase64(c.file), size: c.file.size });
        }
        return call('deploy_files', files);
      }, { label: 'Деплой', long: true, hint: 'до 2 минут' }).catch((e) => ({ ok: false, error: e.message }));
      if (!res.ok) {
        showMsg(uploadMsg, 'error', res.error, { prefix: 'Деплой не выполнен' });
        return;
      }
      showMsg(uploadMsg, 'ok', `Файлы отправлены (${res.ms} мс)${res.data && res.data.restart_required ? '. Нужен перезапуск бота.' : ''}`);
      toast('Деплой выполнен', 'ok', 4000);
      clear(answerBox, h('h3', { style: 'margin:12px 0 6px' }, 'Ответ сервера'), jsonBlock(res.data));
      chosen = [];
      renderChosen();
      loadManifest();
    }

    restartBtn.addEventListener('click', async () => {
      if (!await confirmDialog('Перезапустить бота?', 'Бот остановится и запустится снова. Это займёт до минуты.', 'Перезапустить')) return;
      clearMsg(restartMsg);
      const res = await busy(restartBtn, () => call('restart'), { label: 'Перезапуск', long: true });
      if (!res.ok) {
        showMsg(restartMsg, 'error', res.error, { prefix: 'Перезапуск не выполнен' });
        return;
      }
      showMsg(restartMsg, 'ok', (res.data && res.data.message) || 'Команда перезапуска отправлена');
    });
    manifestBtn.addEventListener('click', () => busy(manifestBtn, loadManifest, { label: 'Загрузка' }));

    return { el, show() { clearMsg(msg); loadManifest(); } };
  },
};
