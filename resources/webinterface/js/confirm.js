// A question before an action that stops a device or ends a recording: a modal <dialog> with the
// action's own button and Cancel. Escape, Cancel and a click outside the box answer no. Focus
// returns to the control that asked, so keyboard users keep their place.
'use strict';

const Confirm = (() => {
  let open = null;                 // the resolve function of the question on screen

  function ask(text, actionLabel) {
    const dialog = document.getElementById('confirmDialog');
    if (open) open(false);
    const before = document.activeElement;
    document.getElementById('confirmText').textContent = text;
    document.getElementById('confirmOk').textContent = actionLabel;
    document.getElementById('confirmCancel').textContent = App.t('Cancel');
    return new Promise((resolve) => {
      open = (answer) => {
        open = null;
        if (dialog.open) dialog.close();
        // A closed question says nothing (the next one is written in the page's language then).
        document.getElementById('confirmText').textContent = '';
        document.getElementById('confirmOk').textContent = '';
        if (before && before.isConnected && typeof before.focus === 'function') before.focus();
        resolve(answer);
      };
      dialog.showModal();
      document.getElementById('confirmCancel').focus();
    });
  }

  function answer(value) {
    if (open) open(value);
  }

  const dialog = document.getElementById('confirmDialog');
  document.getElementById('confirmOk').addEventListener('click', () => answer(true));
  document.getElementById('confirmCancel').addEventListener('click', () => answer(false));
  dialog.addEventListener('cancel', (e) => { e.preventDefault(); answer(false); });
  dialog.addEventListener('click', (e) => { if (e.target === dialog) answer(false); });

  return {ask};
})();

window.Confirm = Confirm;
