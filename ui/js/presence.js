// Whether the trader can see the panel: the page is visible and the window is not hidden in
// the tray. The tray state is the panel's own flag (is_panel_hidden), asked at a short
// interval, because a window brought back from the tray does not always tell the page.
// Announces every change as PRESENCE (events.js) with {shown, cameForward}.
import { call } from './api.js';
import { options } from './options.js';
import { emit, PRESENCE } from './events.js';

let trayHidden = false;
let lastShown = true;
let timer = null;

export function panelShown() {
  return document.visibilityState === 'visible' && !trayHidden;
}

function announce() {
  const shown = panelShown();
  if (shown === lastShown) return;
  const cameForward = shown && !lastShown;
  lastShown = shown;
  emit(PRESENCE, { shown, cameForward });
}

async function askTray() {
  const res = await call('is_panel_hidden');
  if (res.ok && res.data) trayHidden = !!res.data.hidden;
  announce();
}

export function startPresence() {
  if (timer) return;
  lastShown = panelShown();
  document.addEventListener('visibilitychange', announce);
  askTray();
  timer = setInterval(askTray, options.presenceMs);
}
