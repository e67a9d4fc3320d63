-- Forward-only BL invoice validation; migrations 001-008 remain unchanged.
CREATE TABLE delivery_invoice_validations(
 invoice_id TEXT PRIMARY KEY NOT NULL,
 batch_id TEXT NOT NULL UNIQUE,
 order_id TEXT NOT NULL,
 request_id TEXT NOT NULL UNIQUE REFERENCES financial_requests(request_id) ON DELETE RESTRICT,
 actor_id TEXT NOT NULL REFERENCES users(id) ON DELETE RESTRICT,
 from_revision INTEGER NOT NULL CHECK(typeof(from_revision)='integer' AND from_revision>=2 AND from_revision<9223372036854775807),
 source_digest TEXT NOT NULL CHECK(length(source_digest)=64 AND source_digest NOT GLOB '*[^0-9a-f]*'),
 validated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP CHECK(length(validated_at)=19 AND strftime('%Y-%m-%d %H:%M:%S',validated_at) IS NOT NULL AND strftime('%Y-%m-%d %H:%M:%S',validated_at)=validated_at),
 FOREIGN KEY(batch_id,invoice_id,order_id) REFERENCES invoice_delivery_batches(id,invoice_id,order_id) ON DELETE RESTRICT
);
CREATE TRIGGER div_no_update BEFORE UPDATE ON delivery_invoice_validations BEGIN SELECT RAISE(ABORT,'IMMUTABLE_RECORD'); END;
CREATE TRIGGER div_no_delete BEFORE DELETE ON delivery_invoice_validations BEGIN SELECT RAISE(ABORT,'IMMUTABLE_RECORD'); END;
CREATE TRIGGER div_insert_guard BEFORE INSERT ON delivery_invoice_validations
WHEN NOT EXISTS(
 SELECT 1 FROM invoice_delivery_batches b JOIN commercial_documents i ON i.id=b.invoice_id
 WHERE b.id=NEW.batch_id AND b.invoice_id=NEW.invoice_id AND b.order_id=NEW.order_id
 AND b.state='reserved' AND b.revision=NEW.from_revision AND b.source_digest=NEW.source_digest
 AND i.kind='invoice' AND i.status='draft' AND i.source_devis_id IS NULL AND i.source_invoice_id IS NULL
 AND EXISTS(SELECT 1 FROM financial_requests r WHERE r.request_id=NEW.request_id AND r.operation='delivery_invoices.validate' AND r.entity_id=i.id AND r.actor_id=NEW.actor_id)
 AND EXISTS(SELECT 1 FROM audit_logs a WHERE a.action='INVOICE_VALIDATED' AND a.entity_type='invoice' AND a.entity_id=i.id AND a.actor_id=NEW.actor_id AND json_extract(a.context,'$.request_id')=NEW.request_id)
 AND EXISTS(SELECT 1 FROM audit_logs a WHERE a.action='DELIVERY_INVOICE_VALIDATED' AND a.entity_type='invoice' AND a.entity_id=i.id AND a.actor_id=NEW.actor_id AND json_extract(a.context,'$.request_id')=NEW.request_id)
) OR NOT EXISTS(SELECT 1 FROM invoice_delivery_links WHERE batch_id=NEW.batch_id)
OR (SELECT count(*) FROM invoice_delivery_links WHERE batch_id=NEW.batch_id)<>(SELECT count(*) FROM active_delivery_claims WHERE batch_id=NEW.batch_id)
OR EXISTS(SELECT 1 FROM invoice_delivery_links l JOIN delivery_notes d ON d.id=l.delivery_id WHERE l.batch_id=NEW.batch_id AND (d.status<>'confirmed' OR EXISTS(SELECT 1 FROM delivery_reversals WHERE delivery_id=d.id) OR NOT EXISTS(SELECT 1 FROM active_delivery_claims a WHERE a.delivery_id=l.delivery_id AND a.batch_id=l.batch_id AND a.invoice_id=l.invoice_id AND a.order_id=l.order_id)))
OR (SELECT count(*) FROM commercial_document_lines WHERE document_id=NEW.invoice_id)<>(SELECT count(*) FROM invoice_delivery_line_links WHERE batch_id=NEW.batch_id)
BEGIN SELECT RAISE(ABORT,'DELIVERY_INVOICE_VALIDATION_CONFLICT'); END;
DROP TRIGGER delivery_invoice_frozen;
CREATE TRIGGER delivery_invoice_frozen BEFORE UPDATE ON commercial_documents
WHEN EXISTS(SELECT 1 FROM invoice_delivery_batches WHERE invoice_id=OLD.id) AND NOT(
 OLD.kind='invoice' AND OLD.status='draft' AND NEW.status='validated'
 AND NEW.id IS OLD.id AND NEW.kind IS OLD.kind AND NEW.number IS OLD.number
 AND NEW.client_id IS OLD.client_id AND NEW.client_snapshot IS OLD.client_snapshot AND NEW.company_snapshot IS OLD.company_snapshot
 AND NEW.date IS OLD.date AND NEW.due_date IS OLD.due_date AND NEW.currency IS OLD.currency
 AND NEW.notes IS OLD.notes AND NEW.conditions IS OLD.conditions AND NEW.created_by IS OLD.created_by
 AND NEW.source_devis_id IS OLD.source_devis_id AND NEW.source_invoice_id IS OLD.source_invoice_id
 AND NEW.reason IS OLD.reason AND NEW.created_at IS OLD.created_at
 AND EXISTS(SELECT 1 FROM delivery_invoice_validations v JOIN invoice_delivery_batches b ON b.id=v.batch_id WHERE v.invoice_id=OLD.id AND b.state='reserved' AND b.revision=v.from_revision AND NEW.validated_at=v.validated_at AND NEW.updated_at=v.validated_at)
) BEGIN SELECT RAISE(ABORT,'DELIVERY_INVOICE_LOCKED'); END;
DROP TRIGGER delivery_invoice_validation_sealed;
CREATE TRIGGER delivery_invoice_validation_sealed BEFORE UPDATE OF status ON commercial_documents
WHEN NEW.status='validated' AND EXISTS(SELECT 1 FROM invoice_delivery_batches WHERE invoice_id=OLD.id)
AND NOT EXISTS(SELECT 1 FROM delivery_invoice_validations v JOIN invoice_delivery_batches b ON b.id=v.batch_id WHERE v.invoice_id=OLD.id AND OLD.status='draft' AND b.state='reserved' AND b.revision=v.from_revision)
BEGIN SELECT RAISE(ABORT,'DELIVERY_INVOICE_VALIDATION_DISABLED'); END;
DROP TRIGGER idb_update;
CREATE TRIGGER idb_update BEFORE UPDATE ON invoice_delivery_batches
WHEN NEW.id<>OLD.id OR NEW.invoice_id<>OLD.invoice_id OR NEW.order_id<>OLD.order_id
OR NEW.source_digest<>OLD.source_digest OR NEW.created_by<>OLD.created_by OR NEW.created_at<>OLD.created_at
OR typeof(NEW.revision)<>'integer' OR OLD.revision=9223372036854775807 OR NEW.revision<>OLD.revision+1
OR NOT(
 (
  ((OLD.state='assembling' AND NEW.state='reserved') OR (OLD.state='reserved' AND NEW.state='released' AND length(trim(NEW.reason))>0) OR (OLD.state='released' AND NEW.state='reserved'))
  AND EXISTS(SELECT 1 FROM commercial_documents WHERE id=NEW.invoice_id AND kind='invoice' AND status='draft')
 ) OR (
  OLD.state='reserved' AND NEW.state='validated' AND NEW.reason IS OLD.reason
  AND EXISTS(SELECT 1 FROM delivery_invoice_validations v JOIN commercial_documents i ON i.id=v.invoice_id WHERE v.batch_id=OLD.id AND v.from_revision=OLD.revision AND v.actor_id=NEW.transition_by AND i.status='validated' AND i.validated_at=v.validated_at AND NEW.updated_at=v.validated_at)
 )
) BEGIN SELECT RAISE(ABORT,'INVALID_TRANSITION'); END;
CREATE TRIGGER div_apply AFTER INSERT ON delivery_invoice_validations BEGIN
 UPDATE commercial_documents SET status='validated',validated_at=NEW.validated_at,updated_at=NEW.validated_at WHERE id=NEW.invoice_id;
 UPDATE invoice_delivery_batches SET state='validated',revision=revision+1,transition_by=NEW.actor_id,updated_at=NEW.validated_at WHERE id=NEW.batch_id;
END;
UPDATE product_identity SET schema_version=9 WHERE singleton=1;
