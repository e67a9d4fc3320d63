export {
  default_line_quantity,
  exact_integer,
  format_fixed,
  format_quantity_input,
  is_decimal_in_range,
  parse_decimal,
  type DecimalPlaces,
} from './decimal';
export { amount_locale, format_count, format_money, format_quantity } from './numbers';
export { date_locale, format_date, format_date_time, format_list_date, is_valid_date } from './dates';
