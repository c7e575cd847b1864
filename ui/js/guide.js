// The card that says what a view needs when the user cannot have it yet: a server address, or
// an administrator token (a Veltrin user is shown the way to the Veltrin section instead). The
// Overview and every section that works through the administrator token show the same card,
// so no section greets a user without a token with a refused-token error.
import { h } from './dom.js';
import { emit, OPEN_SECTION } from './events.js';

const go = (target, text) => h('button', { class: 'btn', type: 'button', onclick: () => emit(OPEN_SECTION, target) }, text);

// access: accessOf(config) of connection.js; title: what the view is ("Обзор бота" or
// "Раздел «Сигналы»"). Answers the card, or null when the view can load.
export function accessGuide(access, title) {
  if (!access.host) {
    return h('div', { class: 'card welcome access-guide' }, h('h2', {}, 'Сервер бота не задан'),
      h('p', { class: 'muted' }, 'Укажите адрес и порт сервера бота в «Настройках панели». Токен администратора нужен для управления ботом; сигналы Veltrin доступны после входа в Veltrin.'),
      h('div', { class: 'row' }, go('panel-settings', 'Открыть «Настройки панели»')));
  }
  if (access.admin) return null;
  return h('div', { class: 'card welcome access-guide' }, h('h2', {}, `${title} доступен с токеном администратора`),
    h('p', { class: 'muted' }, access.veltrin
      ? 'Вы вошли в Veltrin: сигналы, Анализер и трекинг — в разделе «Veltrin».'
      : 'Укажите токен администратора в «Настройках панели» или войдите в Veltrin, чтобы получать сигналы.'),
    h('div', { class: 'row' }, access.veltrin ? go('veltrin-signals', 'Сигналы Veltrin') : go('veltrin-profile', 'Войти в Veltrin'),
      go('panel-settings', 'Открыть «Настройки панели»')));
}
