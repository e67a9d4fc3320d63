import { configure, getConfig } from '@testing-library/react';
import { beforeEach } from 'vitest';

// Waits for the screen (findBy…, waitFor) are there to end a case that never gets there, not to
// measure speed: on a machine busy with builds and the end-to-end tests, a screen that appears in
// 50 ms alone can take several seconds. Applied before every case, so that a file's own shorter setting
// never brings back a wait that a loaded machine misses.
const ASYNC_WAIT_MS = 30_000;

beforeEach(() => {
  if (getConfig().asyncUtilTimeout < ASYNC_WAIT_MS) configure({ asyncUtilTimeout: ASYNC_WAIT_MS });
});
