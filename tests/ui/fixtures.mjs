// Answers of the mock panel API, one per operation, in the shapes the panel gives them.
// Special forms understood by the mock: {__reject: text} rejects the call like a failure
// that escaped an operation; held(answer) keeps the call running until the test releases it
// (release() of harness.mjs); {__sequence: [...]} answers the entries in turn and then keeps
// the last one; {__byHost: {host: answer}} answers as the server at the host of the last
// save_config (127.0.0.1 before any).

const now = Math.floor(Date.now() / 1000);
const iso = (s) => new Date(s * 1000).toISOString();

export function signal(id, extra = {}) {
  return {
    id, type: 'signal', symbol: 'BTCUSDT', side: 'long', price: 67250.5, entry: 67250.5,
    targets: [68259.3, 69268, 70613], stop: 65905.5, change_pct: 3.42, volume_usdt: 125000000,
    timeframe: '15m', strategy: 'momentum', score: 81, status: 'open', tp_hits: 0, tracking: false,
    created_at: iso(now - 600), created_ts: now - 600, ...extra,
  };
}

export const SIGNALS = [
  signal(1003, { symbol: 'SOLUSDT', price: 172.41, entry: 172.41, side: 'short', change_pct: -4.1, tracking: true, created_ts: now - 300, created_at: iso(now - 300) }),
  signal(1002, { symbol: 'ETHUSDT', price: 3480.2, entry: 3480.2, created_ts: now - 1200, created_at: iso(now - 1200) }),
  signal(1001, { created_ts: now - 4000, created_at: iso(now - 4000) }),
];

function candles(n = 60, step = 60, start = 67000) {
  const out = [];
  let close = start;
  for (let i = n - 1; i >= 0; i -= 1) {
    const open = close;
    close = open * (1 + Math.sin(i / 3) * 0.002);
    out.push({ time: now - (now % step) - i * step, open, high: Math.max(open, close) * 1.001, low: Math.min(open, close) * 0.999, close, volume: 1000 });
  }
  return out;
}

const ok = (data, ms = 12) => ({ ok: true, data, ms });

// An answer that comes when the test says so.
export const held = (answer) => ({ __held: true, answer });

export function baseFixtures() {
  return {
    load_config: { ok: true, data: { host: '127.0.0.1', port: 8765, token: 'admintoken', veltrin_session: '', telegram_bot_username: 'korvan_bot', notify_sound_enabled: true, admin_capable: false } },
    save_config: { ok: true },
    save_notify_sound: { ok: true },
    save_veltrin_session: { ok: true },
    get_autostart: { ok: true, data: { supported: true, enabled: false } },
    set_autostart: { ok: true, data: { enabled: true, supported: true } },
    play_notify_sound: { ok: true },
    desktop_notify: { ok: true },
    test_windows_toast: { ok: true },
    is_panel_hidden: { ok: true, data: { hidden: false } },
    pop_pending_notify_action: { ok: true, data: { action: '' } },
    show_window: { ok: true },
    open_url: { ok: true },
    open_external: { ok: true },
    panel_version_info: ok({ version: '2.9.22', updatable: true, exe_path: 'C:/app/KORVAN Tavro Veltrin.exe', launch_path: '', install_dir: 'C:/app', manifest_url: 'https://korvan-tavro.example/downloads/veltrin-panel-version.json', skipped_version: '' }),
    panel_journal: ok({ version: '2.9.22', build_kind: 'folder', os: 'Windows 10.0.19045', web_engine: 'WebView2 runtime 120.0.2210.91', data_folder: 'C:/Users/Иван/AppData/Roaming/KORVAN-Tavro-Veltrin', log_folder: 'C:/Users/Иван/AppData/Roaming/KORVAN-Tavro-Veltrin/logs', log_file: 'C:/Users/Иван/AppData/Roaming/KORVAN-Tavro-Veltrin/logs/panel.log' }),
    check_panel_update: ok({ current_version: '2.9.22', latest_version: '2.10.0', update_available: true, download_url: 'https://korvan-tavro.example/downloads/panel-2.10.0.zip', package_type: 'zip', notes: 'Новые графики\nИсправления уведомлений', released_at: '2026-01-10', skipped_version: '', skipped_this_version: false, updatable: true }),
    skip_panel_update: ok({ skipped_version: '2.10.0' }),
    apply_panel_update: ok({ restarting: true, bytes: 48213000, latest_version: '2.10.0', package_type: 'zip' }, 1500),
    veltrin_auth_guest: ok({ user_id: 'g-1', name: 'Гость', is_guest: true, session_token: 'guest-token' }),
    veltrin_auth_telegram: ok({ user_id: 'tg-5', name: 'Иван', telegram_id: 5, has_access: true, session_token: 'tg-token' }),
    veltrin_auth_site_link: ok({ user_id: 'site', name: 'Подписчик', has_paid_access: true, session_token: 'site-token' }),
    start_site_auth: ok({ user_id: 'site', name: 'Подписчик', session_token: 'browser-token' }, 1500),
    telemetry_event: ok({ sent: true }),
    health: ok({ ok: true, status: 'ok', version: '3.8.2', uptime_sec: 7260 }, 18),
    health_quick: ok({ ok: true, status: 'ok' }, 9),
    status: ok({ state: 'running', mode: 'live', uptime_sec: 7260, signals_24h: 14, open_signals: 6, tracking_active: 3, symbols_banned: 2,
      recent: [{ time: iso(now - 60), text: 'Новый сигнал #1003 SOLUSDT SHORT' }, { time: iso(now - 900), text: 'Настройки обновлены' }] }),
    get_settings: ok({ scanner_enabled: true, scan_interval_sec: 30, min_change_pct: 2.5, timeframes: ['5m', '15m'], take_profit_pct: [1.5, 3, 5], strategy: 'momentum', risk: { max_leverage: 10 } }),
    update_settings: ok({ ok: true }),
    ban_list: ok({ items: [{ symbol: 'LUNAUSDT', reason: 'Делистинг', added_at: iso(now - 86400) }, { symbol: 'FTTUSDT', reason: '', added_at: iso(now - 3600) }] }),
    add_ban: ok({ ok: true }),
    remove_ban: ok({ ok: true }),
    signals: ok(SIGNALS),
    restart: ok({ ok: true, message: 'Бот перезапускается' }),
    deploy_manifest: ok({ root: '/opt/korvan-bot', allowed_extensions: ['.py', '.json'], max_file_bytes: 1048576, files: [{ path: 'bot/main.py', size: 18422, sha256: 'ab'.repeat(32), modified_at: iso(now - 86400) }] }),
    deploy_files: ok({ ok: true, written: [{ path: 'bot/new.py', bytes: 12 }], restart_required: true }, 1200),
    logs: ok('2026-01-01 10:00:00,000 INFO bot: started\n2026-01-01 10:00:01,000 WARNING exchange: rate limit\n2026-01-01 10:00:02,000 INFO scanner: signal BTCUSDT\n2026-01-01 10:00:03,000 DEBUG db: flushed\n2026-01-01 10:00:04,000 INFO scanner: signal ETHUSDT\n'),
    tracking: ok([{ ...SIGNALS[0], current_price: 170.1, pnl_pct: 1.34 }]),
    set_tracking: ok({ ok: true }),
    tracking_detail: ok({ ...SIGNALS[0], targets: [{ n: 1, price: 169.8, hit: true }, { n: 2, price: 167.2, hit: false }], events: [{ time: iso(now - 300), text: 'Сигнал создан' }], max_pnl_pct: 2.1, min_pnl_pct: -0.4 }),
    tracking_chart: ok({ id: 1003, tf: '1m', candles: candles(60, 60, 172), entry: 172.41, targets: [169.8, 167.2], stop: 175.9, created_ts: now - 300 }),
    tracking_live: ok({ price: 170.05, pnl_pct: 1.37, status: 'tp1', updated_at: iso(now) }),
    veltrin_me: ok({ user_id: 'site', name: 'Подписчик', has_paid_access: true, analyze_limit: 100, analyze_used: 3 }),
    veltrin_refresh: ok({ session_token: 'refreshed-token' }),
    veltrin_analyze: ok({ query: 'top', answer: 'Топ монет:\n1. SOLUSDT — 91', items: [{ symbol: 'SOLUSDT', price: 172.4, change_pct: 6.2, score: 91, comment: 'Рост на объёме' }], limits: { used: 4, limit: 100 } }, 1300),
    veltrin_ban_list: ok({ items: [{ symbol: 'LUNAUSDT', reason: 'Делистинг' }] }),
    veltrin_tracking: ok([{ ...SIGNALS[1], current_price: 3490, pnl_pct: 0.28 }]),
    veltrin_signals: ok([SIGNALS[1]]),
    veltrin_signals_outcomes: ok([{ id: 1001, symbol: 'BTCUSDT', side: 'long', entry: 67000, exit_price: 68000, result: 'tp', pnl_pct: 1.49, max_pnl_pct: 2.2, created_at: iso(now - 7200) },
      { id: 1000, symbol: 'XRPUSDT', side: 'short', entry: 0.52, exit_price: 0.53, result: 'sl', pnl_pct: -1.9, max_pnl_pct: 0.3, created_at: iso(now - 9000) }]),
    veltrin_tracking_detail: ok({ ...SIGNALS[1], events: [] }),
    veltrin_tracking_chart: ok({ candles: candles(40, 300, 3480), entry: 3480.2 }),
    veltrin_tracking_live: ok({ price: 3490.1, pnl_pct: 0.28, status: 'open' }),
  };
}

