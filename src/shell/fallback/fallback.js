// Stand-in page of the shell when the interface is not embedded: it asks the back end for
// "app.info" through the bridge and shows the answer.
const status = document.getElementById('bridge-status');
const info = document.getElementById('app-info');

async function load() {
  const bridge = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.quillance;
  if (!bridge) {
    status.textContent = 'no bridge';
    status.dataset.state = 'error';
    return;
  }
  try {
    const reply = await bridge.postMessage({ command: 'quillance_request', token: null, operation: 'app.info', args: {} });
    info.textContent = JSON.stringify(reply, null, 2);
    status.textContent = 'ok';
    status.dataset.state = 'ok';
  } catch (error) {
    status.textContent = 'error: ' + (error && error.message ? error.message : String(error));
    status.dataset.state = 'error';
  }
}

load();
