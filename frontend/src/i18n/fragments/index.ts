// The texts no single area owns: the frame, the shared components and the words several areas use.
export { administration } from './administration';
export { base_vocabulary } from './base_vocabulary';
export { creation_editors } from './creation_editors';
export { cross_links } from './cross_links';
export { document_output } from './document_output';
export { forms } from './forms';
export { frame_shell } from './frame_shell';
export { list_states } from './list_states';
export { result_columns } from './result_columns';
export { shared_interface } from './shared_interface';
