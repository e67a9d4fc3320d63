-- Each distinct company logo is stored once; company snapshots written from here on name it by the SHA-256 of its data URL.
CREATE TABLE company_logos(sha256 TEXT PRIMARY KEY NOT NULL CHECK(length(sha256)=64 AND sha256 NOT GLOB '*[^0-9a-f]*'),data_url TEXT NOT NULL CHECK(typeof(data_url)='text' AND length(data_url)>0));
CREATE TRIGGER company_logo_update BEFORE UPDATE ON company_logos BEGIN SELECT RAISE(ABORT,'IMMUTABLE_RECORD'); END;
CREATE TRIGGER company_logo_delete BEFORE DELETE ON company_logos BEGIN SELECT RAISE(ABORT,'IMMUTABLE_RECORD'); END;
CREATE INDEX audit_entity ON audit_logs(entity_id);
CREATE INDEX financial_request_entity ON financial_requests(entity_id);
-- The request records of an order or a delivery note, as the check scoped to a change reads them.
CREATE INDEX sales_request_entity ON sales_requests(entity_id);
CREATE INDEX document_source_invoice ON commercial_documents(source_invoice_id,kind,status,id) WHERE source_invoice_id IS NOT NULL;
-- An invoice's net, tax and total, and whether it has a line at a given rate, are read from this index alone.
CREATE INDEX document_line_amounts ON commercial_document_lines(document_id,tax_bp,net_cents,tax_cents,total_cents);
-- An invoice's payments, with what the sum of the unreversed ones needs; it serves every lookup by invoice that payment_invoice served.
DROP INDEX payment_invoice;
CREATE INDEX payment_invoice_amount ON payments(invoice_id,amount_cents,id);
-- The newest payments first, as the dashboard lists them.
CREATE INDEX payment_created ON payments(created_at DESC,id);
CREATE INDEX delivery_link_invoice ON invoice_delivery_links(invoice_id);
CREATE INDEX claim_invoice ON active_delivery_claims(invoice_id);
-- An invoice's cumulative-rounding allocations, read together by the consistency check of every batch.
CREATE INDEX rounding_allocation_invoice ON delivery_rounding_allocations(invoice_id);
CREATE INDEX delivery_line_link_invoice ON invoice_delivery_line_links(invoice_id);
-- What an order line has delivered and closed, as delivery_quantities sums it for every note confirmation, closure and order detail: found by the line alone, without a pass over every confirmed note.
CREATE INDEX dn_line_delivered ON delivery_note_lines(order_line_id,delivery_id,quantity_milli);
CREATE INDEX closure_line_quantity ON order_line_closures(order_line_id,quantity_milli);
UPDATE product_identity SET schema_version=11 WHERE singleton=1;
