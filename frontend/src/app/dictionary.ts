// Every text of the interface, installed once when the program starts: the shared fragments and
// each area's own, in merge order. Where a key occurs in several fragments the later one wins (the
// base vocabulary, last, decides "error", "create" and the other shared words).
import { install_fragments } from '../i18n';
import {
  administration,
  base_vocabulary,
  creation_editors,
  cross_links,
  document_output,
  forms,
  frame_shell,
  list_states,
  result_columns,
  shared_interface,
} from '../i18n/fragments';
import { backup_fragment } from '../pages/backup/dictionary';
import { commercial_fragment } from '../pages/commercial/dictionary';
import { company_fragment } from '../pages/company/dictionary';
import { dashboard_fragment } from '../pages/dashboard/dictionary';
import { deliveries_fragment } from '../pages/deliveries/dictionary';
import { delivery_invoices_fragment } from '../pages/delivery_invoices/dictionary';
import { orders_fragment } from '../pages/orders/dictionary';
import { records_fragment } from '../pages/records/dictionary';
import { reports_fragment } from '../pages/reports/dictionary';
import { settings_fragment } from '../pages/settings/dictionary';

install_fragments([
  cross_links,
  creation_editors,
  delivery_invoices_fragment,
  orders_fragment,
  deliveries_fragment,
  administration,
  records_fragment,
  company_fragment,
  settings_fragment,
  reports_fragment,
  backup_fragment,
  dashboard_fragment,
  forms,
  shared_interface,
  list_states,
  frame_shell,
  result_columns,
  commercial_fragment,
  document_output,
  base_vocabulary,
]);
