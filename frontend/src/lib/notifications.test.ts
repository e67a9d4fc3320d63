import { describe, expect, it } from 'vitest';
import { add_notification, type ToastEntry } from './notifications';

function texts(list: ToastEntry[]) {
  return list.map((e) => `${e.text}/${e.tone}${e.scope ? `/${e.scope}` : ''}`);
}

describe('notification list', () => {
  it('drops a repeat of the newest entry only when text, tone and scope all match', () => {
    let list = add_notification([], 'Saved', 'success', undefined, 1);
    list = add_notification(list, 'Saved', 'success', undefined, 2);
    expect(texts(list)).toEqual(['Saved/success']);
    list = add_notification(list, 'Saved', 'error', undefined, 3);
    expect(texts(list)).toEqual(['Saved/success', 'Saved/error']);
    list = add_notification(list, 'Saved', 'error', 'x', 4);
    expect(texts(list)).toEqual(['Saved/success', 'Saved/error', 'Saved/error/x']);
    // Only the newest counts: an older equal entry does not stop a new one.
    list = add_notification(list, 'Saved', 'success', undefined, 5);
    expect(list).toHaveLength(4);
  });

  it('keeps at most four, dropping the oldest', () => {
    let list: ToastEntry[] = [];
    for (let i = 1; i <= 6; i += 1) list = add_notification(list, `n${i}`, 'info', undefined, i);
    expect(texts(list)).toEqual(['n3/info', 'n4/info', 'n5/info', 'n6/info']);
    expect(list.map((e) => e.id)).toEqual([3, 4, 5, 6]);
  });

  it('lets a scoped entry replace the earlier one of its scope wherever it stands', () => {
    let list = add_notification([], 'busy', 'info', 'import-processing', 1);
    list = add_notification(list, 'a', 'info', undefined, 2);
    list = add_notification(list, 'b', 'error', undefined, 3);
    list = add_notification(list, 'c', 'info', undefined, 4);
    list = add_notification(list, 'busy again', 'info', 'import-processing', 5);
    expect(texts(list)).toEqual(['a/info', 'b/error', 'c/info', 'busy again/info/import-processing']);
    // An entry without a scope has no scope member at all.
    expect('scope' in (list[0] as ToastEntry)).toBe(false);
  });
});
