// The node's state as the page sees it: `currentdeviceinfo` once a second, plus whether samples
// keep arriving (the live feed reports them). The API has no connection-state key, so the states
// the user sees are derived here:
//   none       no device started
//   running    started, samples arriving
//   lost       started, but no samples for more than 2 s (device out of reach; the program
//              reconnects on its own)
//   reconnected samples again after a loss (shown for 5 s, then running)
//   stopped    a device that ran is no longer started
// Events on App.events: 'state' (info, derived state name).
'use strict';

const DeviceState = (() => {
  let info = null;
  let derived = 'none';
  let lastSamples = 0;
  let reconnectedAt = 0;
  let everStarted = false;
  let timer = null;

  function derive(now) {
    const started = info && info.result === true && info.currentFrequency > 0;
    if (!started) return everStarted ? 'stopped' : 'none';
    everStarted = true;
    if (lastSamples && now - lastSamples > 2000) return 'lost';
    if (derived === 'lost' && lastSamples && now - lastSamples <= 2000) {
      reconnectedAt = now;
      return 'reconnected';
    }
    if (derived === 'reconnected' && now - reconnectedAt < 5000) return 'reconnected';
    return 'running';
  }

  async function poll() {
    clearTimeout(timer);
    if (orvex.connected) {
      try {
        info = await orvex.request('currentdeviceinfo');
        derived = derive(Date.now());
        App.events.emit('state', info, derived);
      } catch (e) { /* reconnect handles it */ }
    }
    timer = setTimeout(poll, 1000);
  }

  return {
    start: poll,
    pollNow: poll,
    samplesArrived() {
      const wasLost = derived === 'lost';
      lastSamples = Date.now();
      if (wasLost && info) {
        derived = derive(lastSamples);
        App.events.emit('state', info, derived);
      }
    },
    get info() { return info; },
    get derived() { return derived; },
    get running() { return !!(info && info.result === true && info.currentFrequency > 0); },
  };
})();

window.DeviceState = DeviceState;
