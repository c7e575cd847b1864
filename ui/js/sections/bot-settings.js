// Настройки бота: the bot's settings as a form with validation; keys the form does not know
// are edited as raw JSON beside it.
import { call } from '../api.js';
import { h, clear } from '../dom.js';
import { msgBox, showMsg, clearMsg, markField } from '../messages.js';
import { busy, toast } from '../feedback.js';
import { switchControl, confirmDialog } from '../controls.js';
import { jsonBlock } from '../display.js';
import { parseJsonObject } from '../errors.js';

const TF_RE = /^\d+[mhdw]$/;
const SCHEMA = {
  scanner_enabled: { label: 'Сканер включён', type: 'bool' },
  scan_interval_sec: { label: 'Интервал сканирования, с', type: 'int', min: 5, max: 3600 },
  min_volume_usdt: { label: 'Мин. объём за 24 ч, USDT', type: 'number', min: 0 },
  min_change_pct: { label: 'Мин. изменение цены, %', type: 'number', min: 0, max: 100 },
  max_signals_per_hour: { label: 'Макс. сигналов в час', type: 'int', min: 0, max: 1000 },
  timeframes: { label: 'Таймфреймы', type: 'list', hint: 'Через запятую: 5m, 15m, 1h' },
  take_profit_pct: { label: 'Тейк-профиты, %', type: 'numlist', hint: 'Через запятую, по возрастанию: 1.5, 3, 5' },
  stop_loss_pct: { label: 'Стоп-лосс, %', type: 'number', min: 0.1, max: 50 },
  tracking_auto: { label: 'Автотрекинг новых сигналов', type: 'bool' },
  tracking_max_hours: { label: 'Срок трекинга, ч', type: 'int', min: 1, max: 720 },
  notify_telegram: { label: 'Публиковать в Telegram', type: 'bool' },
  telegram_channel: { label: 'Канал Telegram', type: 'text' },
  strategy: { label: 'Стратегия', type: 'text' },
};

function inferType(v) {
  if (typeof v === 'boolean') return 'bool';
  if (typeof v === 'number') return Number.isInteger(v) ? 'int' : 'number';
  if (typeof v === 'string') return 'text';
  if (Array.isArray(v) && v.every((x) => typeof x === 'string')) return 'list';
  if (Array.isArray(v) && v.length && v.every((x) => typeof x === 'number')) return 'numlist';
  return null;
}

function parseField(f) {
  const { spec, input } = f;
  const raw = spec.type === 'bool' ? input.checked : input.value.trim();
  switch (spec.type) {
    case 'bool':
      return { value: raw };
    case 'int':
    case 'number': {
      if (raw === '') return { error: 'Введите число' };
      const n = Number(raw.replace(',', '.'));
      if (!Number.isFinite(n)) return { error: 'Не число' };
      if (spec.type === 'int' && !Number.isInteger(n)) return { error: 'Нужно целое число' };
      if (spec.min !== undefined && n < spec.min) return { error: `Не меньше ${spec.min}` };
      if (spec.max !== undefined && n > spec.max) return { error: `Не больше ${spec.max}` };
      return { value: n };
    }
    case 'list': {
      const parts = raw.split(',').map((s) => s.trim()).filter(Boolean);
      if (f.key === 'timeframes') {
        if (!parts.length) return { error: 'Нужен хотя бы один таймфрейм' };
        const bad = parts.find((p) => !TF_RE.test(p));
        if (bad) return { error: `Неверный таймфрейм: ${bad}` };
      }
      return { value: parts };
    }
    case 'numlist': {
      const parts = raw.split(/[,;\s]+/).filter(Boolean).map((s) => Number(s.replace(',', '.')));
      if (parts.some((n) => !Number.isFinite(n) || n <= 0)) return { error: 'Только положительные числа' };
      if (parts.some((n, i) => i && n <= parts[i - 1])) return { error: 'Значения должны возрастать' };
      return { value: parts };
    }
    default:
      return { value: input.value };
  }
}

const same = (a, b) => JSON.stringify(a) === JSON.stringify(b);

function shown(v) {
  if (v === undefined) return '—';
  if (Array.isArray(v) && v.every((x) => typeof x !== 'object')) return v.join(', ');
  if (typeof v === 'boolean') return v ? 'да' : 'нет';
  return typeof v === 'object' && v !== null ? JSON.stringify(v) : String(v);
}

// Keys whose values differ between two settings objects.
export function changedKeys(before, after, keys = Object.keys({ ...before, ...after })) {
  return keys.filter((k) => !same(before?.[k], after?.[k]));
}

export default {
  id: 'bot-settings',
  title: 'Настройки бота',
  icon: '⚙',
  create() {
    const msg = msgBox();
    const formGrid = h('div', { class: 'form-grid' });
    const raw = h('textarea', { rows: 10, id: 'settings-raw', spellcheck: 'false', 'aria-label': 'Прочие ключи (JSON)' });
    const rawError = h('div', { class: 'field-error', role: 'alert' });
    const saveBtn = h('button', { class: 'btn btn-primary', type: 'submit' }, 'Сохранить');
    const resetBtn = h('button', { class: 'btn', type: 'button' }, 'Сбросить изменения');
    const reloadBtn = h('button', { class: 'btn', type: 'button' }, '↻ Загрузить с сервера');
    const dirtyNote = h('span', { class: 'muted small', 'aria-live': 'polite' });
    const answerBox = h('div');
    const fullView = h('details', {}, h('summary', { class: 'muted' }, 'Весь ответ сервера (JSON)'), h('div'));
    const form = h('form', { novalidate: true },
      h('div', { class: 'card' }, h('div', { class: 'card-head' }, h('h2', {}, 'Параметры')), formGrid),
      h('div', { class: 'card' }, h('div', { class: 'card-head' }, h('h2', {}, 'Прочие ключи (JSON)'),
        h('span', { class: 'muted small' }, 'Ключи, которых нет в форме; изменения уходят на сервер как есть')), raw, rawError),
      h('div', { class: 'row', style: 'margin-top:14px' }, saveBtn, resetBtn, dirtyNote));
    let fields = [];
    let loaded = null;

    const el = h('section', {},
      h('div', { class: 'section-head' }, h('h1', {}, 'Настройки бота'), reloadBtn),
      msg, form, answerBox, h('div', { class: 'card' }, fullView));

    function fieldFor(key, value, spec) {
      const id = `bs-${key}`;
      const err = h('div', { class: 'field-error', id: `${id}-err`, role: 'alert' });
      let input;
      let wrap;
      if (spec.type === 'bool') {
        const sw = switchControl(spec.label, !!value, null, { id });
        input = sw.input;
        wrap = h('div', { class: 'field', style: 'align-self:end;padding-bottom:6px' }, sw, err);
      } else {
        const text = Array.isArray(value) ? value.join(', ') : value ?? '';
        input = h('input', { type: 'text', id, value: String(text), inputmode: spec.type === 'int' || spec.type === 'number' ? 'decimal' : null,
          'aria-describedby': `${id}-err` });
        wrap = h('label', { class: 'field' }, h('span', {}, spec.label), input,
          spec.hint ? h('span', { class: 'field-hint' }, spec.hint) : null, err);
      }
      input.addEventListener('input', markDirty);
      input.addEventListener('change', markDirty);
      return { key, spec, input, err, wrap };
    }

    const labelOf = (k) => (SCHEMA[k] ? `«${SCHEMA[k].label}»` : k);

    function markDirty() {
      dirtyNote.textContent = 'Есть несохранённые изменения';
    }

    function fill(settings) {
      loaded = settings && typeof settings === 'object' && !Array.isArray(settings) ? settings : {};
      fields = [];
      const rest = {};
      for (const [k, v] of Object.entries(loaded)) {
        const spec = SCHEMA[k] || (inferType(v) ? { label: k, type: inferType(v) } : null);
        if (spec && (spec.type === inferType(v) || (spec.type === 'number' && typeof v === 'number') || (spec.type === 'int' && Number.isInteger(v)))) {
          fields.push(fieldFor(k, v, spec));
        } else {
          rest[k] = v;
        }
      }
      clear(formGrid, fields.length ? fields.map((f) => f.wrap) : h('div', { class: 'muted' }, 'Сервер не прислал параметров'));
      raw.value = JSON.stringify(rest, null, 2);
      markField(raw, '', { line: rawError });
      clear(fullView.lastElementChild, jsonBlock(loaded));
      dirtyNote.textContent = '';
    }

    async function load({ keepMsg = false } = {}) {
      if (!keepMsg) clearMsg(msg);
      const res = await call('get_settings');
      if (!res.ok) {
        showMsg(msg, 'error', res.error);
        return;
      }
      fill(res.data);
    }

    function collect() {
      const payload = {};
      let firstBad = null;
      for (const f of fields) {
        const r = parseField(f);
        if (markField(f.input, r.error, { line: f.err })) payload[f.key] = r.value;
        else firstBad = firstBad || f.input;
      }
      const parsed = raw.value.trim() ? parseJsonObject(raw.value) : { value: {} };
      const extra = parsed.value || {};
      if (!markField(raw, parsed.error ? `Ошибка JSON: ${parsed.error}` : '', { line: rawError })) firstBad = firstBad || raw;
      if (firstBad) {
        firstBad.focus();
        return null;
      }
      return { ...payload, ...extra };
    }

    form.addEventListener('submit', async (e) => {
      e.preventDefault();
      clearMsg(msg);
      const payload = collect();
      if (!payload) {
        showMsg(msg, 'error', 'Исправьте отмеченные поля');
        return;
      }
      // The bot is live: compare with what the server holds now, refuse to overwrite values
      // someone changed since this form was loaded, and confirm the changes.
      const current = await busy(saveBtn, () => call('get_settings'), { label: 'Проверка' });
      if (!current.ok) {
        showMsg(msg, 'error', current.error, { prefix: 'Не сохранено: не удалось прочитать настройки сервера' });
        return;
      }
      const server = current.data && typeof current.data === 'object' ? current.data : {};
      const moved = changedKeys(loaded, server);
      if (moved.length) {
        const what = moved.length === 1 ? `изменилось поле ${labelOf(moved[0])}` : `изменились поля ${moved.map(labelOf).join(', ')}`;
        showMsg(msg, 'error', `Не сохранено: на сервере ${what} после загрузки формы. Загрузите настройки с сервера заново и повторите правки.`);
        return;
      }
      const changes = changedKeys(server, payload, Object.keys(payload));
      if (!changes.length) {
        showMsg(msg, 'info', 'Изменений нет: на сервере те же значения');
        return;
      }
      const ok = await confirmDialog('Сохранить настройки бота?', [
        h('div', {}, 'Бот начнёт работать с новыми значениями:'),
        h('ul', {}, changes.map((k) => h('li', {}, h('b', {}, labelOf(k)), `: ${shown(server[k])} → ${shown(payload[k])}`))),
      ], 'Сохранить');
      if (!ok) return;
      const res = await busy(saveBtn, () => call('update_settings', payload), { label: 'Сохранение' });
      if (!res.ok) {
        showMsg(msg, 'error', res.error, { prefix: 'Не сохранено' });
        return;
      }
      showMsg(msg, 'ok', `Настройки сохранены (${res.ms} мс)`);
      toast('Настройки бота сохранены', 'ok', 3000);
      clear(answerBox, h('div', { class: 'card' }, h('div', { class: 'card-head' }, h('h2', {}, 'Ответ сервера')), jsonBlock(res.data)));
      const fresh = res.data && typeof res.data.settings === 'object' ? res.data.settings : null;
      if (fresh) fill(fresh);
      else load({ keepMsg: true });
    });
    resetBtn.addEventListener('click', () => fill(loaded));
    reloadBtn.addEventListener('click', () => busy(reloadBtn, () => load(), { label: 'Загрузка' }));

    let first = true;
    return {
      el,
      show() {
        if (first || !dirtyNote.textContent) load();
        first = false;
      },
    };
  },
};
