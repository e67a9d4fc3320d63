-- Delivery notes may be reserved for draft invoices; the final validation of those invoices stays sealed.
CREATE UNIQUE INDEX invoice_line_owner ON commercial_document_lines(id,document_id);
CREATE UNIQUE INDEX delivery_line_source_owner ON delivery_note_lines(id,delivery_id,order_id,order_line_id);
CREATE TABLE invoice_delivery_batches(
 id TEXT PRIMARY KEY NOT NULL,
 invoice_id TEXT NOT NULL UNIQUE REFERENCES commercial_documents(id) ON DELETE RESTRICT,
 order_id TEXT NOT NULL REFERENCES sales_orders(id) ON DELETE RESTRICT,
 state TEXT NOT NULL CHECK(state IN('assembling','reserved','released','validated')),
 revision INTEGER NOT NULL CHECK(typeof(revision)='integer' AND revision>0),
 source_digest TEXT NOT NULL CHECK(length(source_digest)=64 AND source_digest NOT GLOB '*[^0-9a-f]*'),
 transition_by TEXT NOT NULL REFERENCES users(id) ON DELETE RESTRICT,
 created_by TEXT NOT NULL REFERENCES users(id) ON DELETE RESTRICT,
 created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
 updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
 reason TEXT NOT NULL DEFAULT '' CHECK(length(reason)<=2000),
 UNIQUE(id,invoice_id,order_id)
);
CREATE TABLE invoice_delivery_links(
 batch_id TEXT NOT NULL,
 invoice_id TEXT NOT NULL,
 order_id TEXT NOT NULL,
 delivery_id TEXT NOT NULL,
 position INTEGER NOT NULL CHECK(typeof(position)='integer' AND position BETWEEN 0 AND 499),
 PRIMARY KEY(batch_id,delivery_id),
 UNIQUE(batch_id,position),
 UNIQUE(batch_id,delivery_id,invoice_id,order_id),
 FOREIGN KEY(batch_id,invoice_id,order_id) REFERENCES invoice_delivery_batches(id,invoice_id,order_id) ON DELETE RESTRICT,
 FOREIGN KEY(delivery_id,order_id) REFERENCES delivery_notes(id,order_id) ON DELETE RESTRICT
);
CREATE TABLE active_delivery_claims(
 delivery_id TEXT PRIMARY KEY NOT NULL,
 batch_id TEXT NOT NULL,
 invoice_id TEXT NOT NULL,
 order_id TEXT NOT NULL,
 claimed_by TEXT NOT NULL REFERENCES users(id) ON DELETE RESTRICT,
 claimed_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
 FOREIGN KEY(batch_id,delivery_id,invoice_id,order_id) REFERENCES invoice_delivery_links(batch_id,delivery_id,invoice_id,order_id) ON DELETE RESTRICT
);
CREATE TABLE invoice_delivery_line_links(
 batch_id TEXT NOT NULL,
 invoice_id TEXT NOT NULL,
 order_id TEXT NOT NULL,
 delivery_id TEXT NOT NULL,
 delivery_line_id TEXT NOT NULL,
 order_line_id TEXT NOT NULL,
 invoice_line_id TEXT NOT NULL UNIQUE,
 PRIMARY KEY(batch_id,delivery_line_id),
 FOREIGN KEY(batch_id,delivery_id,invoice_id,order_id) REFERENCES invoice_delivery_links(batch_id,delivery_id,invoice_id,order_id) ON DELETE RESTRICT,
 FOREIGN KEY(delivery_line_id,delivery_id,order_id,order_line_id) REFERENCES delivery_note_lines(id,delivery_id,order_id,order_line_id) ON DELETE RESTRICT,
 FOREIGN KEY(invoice_line_id,invoice_id) REFERENCES commercial_document_lines(id,document_id) ON DELETE RESTRICT
);
CREATE INDEX batch_order_state ON invoice_delivery_batches(order_id,state,id);
CREATE INDEX delivery_link_history ON invoice_delivery_links(delivery_id,batch_id);
CREATE INDEX claim_batch ON active_delivery_claims(batch_id,delivery_id);
CREATE INDEX invoice_delivery_source_line ON invoice_delivery_line_links(order_line_id,delivery_line_id);
CREATE TRIGGER idb_insert BEFORE INSERT ON invoice_delivery_batches WHEN NEW.state<>'assembling' OR NEW.revision<>1 OR NOT EXISTS(SELECT 1 FROM commercial_documents i JOIN sales_orders o ON o.id=NEW.order_id WHERE i.id=NEW.invoice_id AND i.kind='invoice' AND i.status='draft' AND i.source_devis_id IS NULL AND i.source_invoice_id IS NULL AND o.status IN('confirmed','closed') AND i.client_id=o.client_id AND i.client_snapshot=o.client_snapshot AND i.company_snapshot=o.company_snapshot) BEGIN SELECT RAISE(ABORT,'INVALID_SOURCE'); END;
CREATE TRIGGER idb_no_delete BEFORE DELETE ON invoice_delivery_batches BEGIN SELECT RAISE(ABORT,'IMMUTABLE_RECORD'); END;
CREATE TRIGGER idb_update BEFORE UPDATE ON invoice_delivery_batches WHEN NEW.id<>OLD.id OR NEW.invoice_id<>OLD.invoice_id OR NEW.order_id<>OLD.order_id OR NEW.source_digest<>OLD.source_digest OR NEW.created_by<>OLD.created_by OR NEW.created_at<>OLD.created_at OR typeof(NEW.revision)<>'integer' OR OLD.revision=9223372036854775807 OR NEW.revision<>OLD.revision+1 OR NOT((OLD.state='assembling' AND NEW.state='reserved') OR (OLD.state='reserved' AND NEW.state='released' AND length(trim(NEW.reason))>0) OR (OLD.state='released' AND NEW.state='reserved')) OR NOT EXISTS(SELECT 1 FROM commercial_documents WHERE id=NEW.invoice_id AND kind='invoice' AND status='draft') BEGIN SELECT RAISE(ABORT,'INVALID_TRANSITION'); END;
CREATE TRIGGER idb_reserve_guard BEFORE UPDATE ON invoice_delivery_batches WHEN NEW.state='reserved' AND (NOT EXISTS(SELECT 1 FROM invoice_delivery_links WHERE batch_id=NEW.id) OR EXISTS(SELECT 1 FROM invoice_delivery_links l JOIN delivery_notes d ON d.id=l.delivery_id WHERE l.batch_id=NEW.id AND (d.status<>'confirmed' OR EXISTS(SELECT 1 FROM delivery_reversals WHERE delivery_id=d.id) OR EXISTS(SELECT 1 FROM active_delivery_claims WHERE delivery_id=d.id))) OR (SELECT count(*) FROM commercial_document_lines WHERE document_id=NEW.invoice_id)<>(SELECT count(*) FROM invoice_delivery_line_links WHERE batch_id=NEW.id) OR EXISTS(SELECT 1 FROM invoice_delivery_links x JOIN delivery_note_lines d ON d.delivery_id=x.delivery_id WHERE x.batch_id=NEW.id AND NOT EXISTS(SELECT 1 FROM invoice_delivery_line_links m WHERE m.batch_id=NEW.id AND m.delivery_line_id=d.id))) BEGIN SELECT RAISE(ABORT,'DELIVERY_UNAVAILABLE'); END;
CREATE TRIGGER idb_reserve AFTER UPDATE ON invoice_delivery_batches WHEN NEW.state='reserved' BEGIN INSERT INTO active_delivery_claims(delivery_id,batch_id,invoice_id,order_id,claimed_by) SELECT delivery_id,batch_id,invoice_id,order_id,NEW.transition_by FROM invoice_delivery_links WHERE batch_id=NEW.id; END;
CREATE TRIGGER idb_release AFTER UPDATE ON invoice_delivery_batches WHEN NEW.state='released' BEGIN DELETE FROM active_delivery_claims WHERE batch_id=NEW.id; END;
CREATE TRIGGER claim_insert BEFORE INSERT ON active_delivery_claims WHEN NOT EXISTS(SELECT 1 FROM invoice_delivery_batches b JOIN delivery_notes d ON d.id=NEW.delivery_id WHERE b.id=NEW.batch_id AND b.state='reserved' AND d.status='confirmed' AND NOT EXISTS(SELECT 1 FROM delivery_reversals WHERE delivery_id=d.id)) BEGIN SELECT RAISE(ABORT,'DELIVERY_UNAVAILABLE'); END;
CREATE TRIGGER claim_no_update BEFORE UPDATE ON active_delivery_claims BEGIN SELECT RAISE(ABORT,'IMMUTABLE_RECORD'); END;
CREATE TRIGGER claim_delete BEFORE DELETE ON active_delivery_claims WHEN NOT EXISTS(SELECT 1 FROM invoice_delivery_batches b JOIN commercial_documents i ON i.id=b.invoice_id WHERE b.id=OLD.batch_id AND b.state='released' AND i.status='draft') BEGIN SELECT RAISE(ABORT,'IMMUTABLE_RECORD'); END;
CREATE TRIGGER idl_insert BEFORE INSERT ON invoice_delivery_links WHEN NOT EXISTS(SELECT 1 FROM invoice_delivery_batches WHERE id=NEW.batch_id AND state='assembling') BEGIN SELECT RAISE(ABORT,'IMMUTABLE_RECORD'); END;
CREATE TRIGGER idl_no_update BEFORE UPDATE ON invoice_delivery_links BEGIN SELECT RAISE(ABORT,'IMMUTABLE_RECORD'); END;
CREATE TRIGGER idl_no_delete BEFORE DELETE ON invoice_delivery_links BEGIN SELECT RAISE(ABORT,'IMMUTABLE_RECORD'); END;
CREATE TRIGGER idll_insert BEFORE INSERT ON invoice_delivery_line_links WHEN NOT EXISTS(SELECT 1 FROM invoice_delivery_batches b JOIN delivery_note_lines d ON d.id=NEW.delivery_line_id JOIN sales_order_lines s ON s.id=d.order_line_id JOIN commercial_document_lines i ON i.id=NEW.invoice_line_id WHERE b.id=NEW.batch_id AND b.state='assembling' AND i.quantity_milli=d.quantity_milli AND i.item_id IS s.item_id AND i.description=s.description AND i.unit=s.unit AND i.price_cents=s.price_cents AND i.discount_bp=s.discount_bp AND i.tax_bp=s.tax_bp AND i.source_line_id IS NULL) BEGIN SELECT RAISE(ABORT,'INVALID_SOURCE'); END;
CREATE TRIGGER idll_no_update BEFORE UPDATE ON invoice_delivery_line_links BEGIN SELECT RAISE(ABORT,'IMMUTABLE_RECORD'); END;
CREATE TRIGGER idll_no_delete BEFORE DELETE ON invoice_delivery_line_links BEGIN SELECT RAISE(ABORT,'IMMUTABLE_RECORD'); END;
CREATE TRIGGER delivery_invoice_frozen BEFORE UPDATE ON commercial_documents WHEN EXISTS(SELECT 1 FROM invoice_delivery_batches WHERE invoice_id=OLD.id) BEGIN SELECT RAISE(ABORT,'DELIVERY_INVOICE_LOCKED'); END;
CREATE TRIGGER delivery_invoice_validation_sealed BEFORE UPDATE OF status ON commercial_documents WHEN NEW.status='validated' AND EXISTS(SELECT 1 FROM invoice_delivery_batches WHERE invoice_id=OLD.id) BEGIN SELECT RAISE(ABORT,'DELIVERY_INVOICE_VALIDATION_DISABLED'); END;
CREATE TRIGGER delivery_invoice_line_insert BEFORE INSERT ON commercial_document_lines WHEN EXISTS(SELECT 1 FROM invoice_delivery_batches WHERE invoice_id=NEW.document_id AND state<>'assembling') BEGIN SELECT RAISE(ABORT,'DELIVERY_INVOICE_LOCKED'); END;
CREATE TRIGGER delivery_invoice_line_update BEFORE UPDATE ON commercial_document_lines WHEN EXISTS(SELECT 1 FROM invoice_delivery_batches WHERE invoice_id IN(OLD.document_id,NEW.document_id)) BEGIN SELECT RAISE(ABORT,'DELIVERY_INVOICE_LOCKED'); END;
CREATE TRIGGER delivery_invoice_line_delete BEFORE DELETE ON commercial_document_lines WHEN EXISTS(SELECT 1 FROM invoice_delivery_batches WHERE invoice_id=OLD.document_id) BEGIN SELECT RAISE(ABORT,'DELIVERY_INVOICE_LOCKED'); END;
CREATE TRIGGER claimed_delivery_no_reverse BEFORE INSERT ON delivery_reversals WHEN EXISTS(SELECT 1 FROM active_delivery_claims WHERE delivery_id=NEW.delivery_id) BEGIN SELECT RAISE(ABORT,'DELIVERY_CLAIMED'); END;
UPDATE product_identity SET schema_version=8 WHERE singleton=1;
