import { useCallback, useEffect, useRef, useState } from 'react';
import { begin_work } from './work_in_progress';

export interface Submit {
  // True from the start of a run until it ends, to disable the form and show the spinner.
  busy: boolean;
  // Runs `work` unless an earlier run has not ended: a second press of the button, or Enter held
  // down, starts nothing and sends nothing. Resolves false when it started nothing. The run ends
  // when `work` settles, or earlier when `work` calls `release` (a screen that goes on reading
  // after its write has been answered, and wants the form back meanwhile).
  submit: (work: (release: () => void) => Promise<void>) => Promise<boolean>;
  // Whether a run is under way, for handlers other than the button (closing a dialog mid-run).
  running: () => boolean;
}

export interface SubmitOptions {
  // The dictionary key of the frame's working line while a run is under way (the shared busy
  // indicator); null for a screen whose own status line already says it in place.
  working?: string | null;
}

// One write at a time per form. The guard is a ref, not the busy state: two presses in the same
// tick both see the old state, only the ref tells the second that the first has started.
export function use_submit({ working = 'uxBusy' }: SubmitOptions = {}): Submit {
  const [busy, set_busy] = useState(false);
  const in_flight = useRef(false);
  const mounted = useRef(true);

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  const submit = useCallback(async (work: (release: () => void) => Promise<void>) => {
    if (in_flight.current) return false;
    in_flight.current = true;
    set_busy(true);
    const end_work = working === null ? () => {} : begin_work(working);
    let released = false;
    const release = () => {
      if (released) return;
      released = true;
      end_work();
      in_flight.current = false;
      if (mounted.current) set_busy(false);
    };
    try {
      await work(release);
    } finally {
      release();
    }
    return true;
  }, [working]);

  const running = useCallback(() => in_flight.current, []);

  return { busy, submit, running };
}
