// Test support: a stand-in for the desktop program's bridge that records every message and answers
// through a function the test provides (a value resolves, a thrown Error rejects, as WebKit does).
export interface FakeNative {
  messages: Record<string, unknown>[];
  answer: (message: Record<string, unknown>) => unknown;
  uninstall: () => void;
}

export function install_fake_native(answer: (message: Record<string, unknown>) => unknown = () => null): FakeNative {
  const fake: FakeNative = {
    messages: [],
    answer,
    uninstall: () => {
      delete (globalThis as { webkit?: unknown }).webkit;
    },
  };
  (globalThis as { webkit?: unknown }).webkit = {
    messageHandlers: {
      quillance: {
        postMessage: async (message: Record<string, unknown>) => {
          fake.messages.push(structuredClone(message));
          return fake.answer(message);
        },
      },
    },
  };
  return fake;
}
