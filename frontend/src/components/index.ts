export { UxButton, type UxButtonProps, type UxButtonVariant } from './UxButton';
export { Identifier } from './Identifier';
export { DataTable, FilterToolbar, PageHeader, StatusBadge, type StatusDomain, type StatusTone } from './layout';
export { EmptyState } from './EmptyState';
export { OverflowMenu, type OverflowMenuItem } from './OverflowMenu';
export { place_menu, type MenuPlacement } from './menu_placement';
export { Pagination, pagination_range } from './Pagination';
export { FormField } from './FormField';
export { DateInput, NumberInput } from './fields';
export { ConfirmDialog } from './ConfirmDialog';
export { BusinessActionSlot, DateText, ResultsToolbar, SortControl, column_label } from './lists';
export {
  CreationEditorHeader,
  CreationSection,
  DetailSection,
  DocumentKindIcon,
  EmptyList,
  FinancialSummary,
  FormActions,
  FormSection,
  RowActions,
  SearchableSelect,
  TableHead,
  type DocumentKind,
  type SearchableSelectOption,
  type TableColumn,
} from './forms';
export { LanguageSelect } from './LanguageSelect';
