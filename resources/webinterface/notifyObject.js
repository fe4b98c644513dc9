// A small event source: pages subscribe to what the API client and the live feed announce.
// on() returns a function that removes the handler again.
'use strict';

class NotifyObject {
  constructor() {
    this.handlers = new Map();
  }

  on(name, handler) {
    if (!this.handlers.has(name)) this.handlers.set(name, new Set());
    this.handlers.get(name).add(handler);
    return () => this.handlers.get(name).delete(handler);
  }

  emit(name, ...args) {
    const set = this.handlers.get(name);
    if (!set) return;
    for (const handler of [...set]) {
      try {
        handler(...args);
      } catch (e) {
        console.error(`handler of '${name}' failed:`, e);
      }
    }
  }
}

window.NotifyObject = NotifyObject;
