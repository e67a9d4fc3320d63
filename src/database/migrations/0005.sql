-- Sales orders, delivery notes, their counters, request records and quotation routes.
CREATE TABLE sales_orders(
 id TEXT PRIMARY KEY, number TEXT UNIQUE, number_year INTEGER, number_seq INTEGER,
 client_id TEXT NOT NULL REFERENCES clients(id) ON DELETE RESTRICT,
 source_quote_id TEXT UNIQUE REFERENCES commercial_documents(id) ON DELETE RESTRICT,
 date TEXT NOT NULL, expected_date TEXT,
 status TEXT NOT NULL DEFAULT 'draft' CHECK(status IN('draft','confirmed','cancelled','closed')),
 revision INTEGER NOT NULL CHECK(typeof(revision)='integer' AND revision>0),
 client_snapshot TEXT NOT NULL CHECK(json_valid(client_snapshot)), company_snapshot TEXT NOT NULL CHECK(json_valid(company_snapshot)),
 notes TEXT NOT NULL DEFAULT '', conditions TEXT NOT NULL DEFAULT '',
 created_by TEXT NOT NULL REFERENCES users(id), created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP, updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
 confirmed_by TEXT REFERENCES users(id), confirmed_at TEXT,
 CHECK((number IS NULL AND number_year IS NULL AND number_seq IS NULL) OR (number IS NOT NULL AND number_year BETWEEN 1900 AND 9999 AND number_seq>0)),
 CHECK(status NOT IN('confirmed','closed') OR (number IS NOT NULL AND confirmed_by IS NOT NULL AND confirmed_at IS NOT NULL))
);
CREATE TABLE sales_order_lines(
 id TEXT PRIMARY KEY, order_id TEXT NOT NULL REFERENCES sales_orders(id) ON DELETE RESTRICT, position INTEGER NOT NULL CHECK(position BETWEEN 0 AND 499),
 source_quote_line_id TEXT REFERENCES commercial_document_lines(id), item_id TEXT REFERENCES catalog_items(id) ON DELETE RESTRICT,
 item_type TEXT NOT NULL CHECK(item_type IN('product','service','descriptive')), reference_snapshot TEXT NOT NULL,
 description TEXT NOT NULL CHECK(length(trim(description))>0), unit TEXT NOT NULL CHECK(length(unit)>0),
 quantity_milli INTEGER NOT NULL CHECK(typeof(quantity_milli)='integer' AND quantity_milli BETWEEN 1 AND 1000000000),
 price_cents INTEGER NOT NULL CHECK(typeof(price_cents)='integer' AND price_cents BETWEEN 0 AND 1000000000000),
 discount_bp INTEGER NOT NULL CHECK(typeof(discount_bp)='integer' AND discount_bp BETWEEN 0 AND 10000),
 tax_bp INTEGER NOT NULL CHECK(typeof(tax_bp)='integer' AND tax_bp BETWEEN 0 AND 10000),
 gross_cents INTEGER NOT NULL CHECK(typeof(gross_cents)='integer' AND gross_cents BETWEEN 0 AND 1000000000000),
 discount_cents INTEGER NOT NULL CHECK(typeof(discount_cents)='integer' AND discount_cents BETWEEN 0 AND 1000000000000),
 net_cents INTEGER NOT NULL CHECK(typeof(net_cents)='integer' AND net_cents=gross_cents-discount_cents),
 tax_cents INTEGER NOT NULL CHECK(typeof(tax_cents)='integer' AND tax_cents>=0),
 total_cents INTEGER NOT NULL CHECK(typeof(total_cents)='integer' AND total_cents=net_cents+tax_cents AND total_cents<=1000000000000),
 UNIQUE(order_id,position), UNIQUE(order_id,id),
 CHECK((item_type='descriptive' AND item_id IS NULL) OR (item_type IN('product','service') AND item_id IS NOT NULL))
);
CREATE TABLE delivery_notes(
 id TEXT PRIMARY KEY, order_id TEXT NOT NULL REFERENCES sales_orders(id), number TEXT UNIQUE, number_year INTEGER, number_seq INTEGER,
 date TEXT NOT NULL, status TEXT NOT NULL CHECK(status IN('draft','confirmed','cancelled','reversed')), revision INTEGER NOT NULL CHECK(revision>0),
 client_snapshot TEXT NOT NULL CHECK(json_valid(client_snapshot)), company_snapshot TEXT NOT NULL CHECK(json_valid(company_snapshot)),
 recipient_name TEXT NOT NULL DEFAULT '', received_date TEXT, recipient_capacity TEXT NOT NULL DEFAULT '', recipient_reference TEXT NOT NULL DEFAULT '', notes TEXT NOT NULL DEFAULT '',
 created_by TEXT NOT NULL REFERENCES users(id), created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP, updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
 confirmed_by TEXT REFERENCES users(id), confirmed_at TEXT, UNIQUE(id,order_id),
 CHECK((number IS NULL AND number_year IS NULL AND number_seq IS NULL) OR (number IS NOT NULL AND number_year BETWEEN 1900 AND 9999 AND number_seq>0)),
 CHECK(status NOT IN('confirmed','reversed') OR (number IS NOT NULL AND length(trim(recipient_name))>0 AND received_date IS NOT NULL AND confirmed_by IS NOT NULL AND confirmed_at IS NOT NULL))
);
CREATE TABLE delivery_note_lines(
 id TEXT PRIMARY KEY, delivery_id TEXT NOT NULL, order_id TEXT NOT NULL, order_line_id TEXT NOT NULL, position INTEGER NOT NULL CHECK(position BETWEEN 0 AND 499),
 quantity_milli INTEGER NOT NULL CHECK(typeof(quantity_milli)='integer' AND quantity_milli BETWEEN 1 AND 1000000000),
 FOREIGN KEY(delivery_id,order_id) REFERENCES delivery_notes(id,order_id), FOREIGN KEY(order_id,order_line_id) REFERENCES sales_order_lines(order_id,id),
 UNIQUE(delivery_id,position), UNIQUE(delivery_id,order_line_id)
);
CREATE TABLE delivery_reversals(id TEXT PRIMARY KEY,delivery_id TEXT NOT NULL UNIQUE REFERENCES delivery_notes(id),reason TEXT NOT NULL CHECK(length(trim(reason)) BETWEEN 1 AND 2000),actor_id TEXT NOT NULL REFERENCES users(id),created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP);
CREATE TABLE order_line_closures(id TEXT PRIMARY KEY,order_id TEXT NOT NULL,order_line_id TEXT NOT NULL,quantity_milli INTEGER NOT NULL CHECK(typeof(quantity_milli)='integer' AND quantity_milli>0),reason TEXT NOT NULL CHECK(length(trim(reason)) BETWEEN 1 AND 2000),source_reversal_id TEXT REFERENCES delivery_reversals(id),actor_id TEXT NOT NULL REFERENCES users(id),created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,FOREIGN KEY(order_id,order_line_id) REFERENCES sales_order_lines(order_id,id),UNIQUE(source_reversal_id,order_line_id));
CREATE TABLE sales_document_sequences(kind TEXT NOT NULL CHECK(kind IN('order','delivery')),year INTEGER NOT NULL CHECK(year BETWEEN 1900 AND 9999),last_value INTEGER NOT NULL CHECK(typeof(last_value)='integer' AND last_value>0),PRIMARY KEY(kind,year));
CREATE TABLE sales_requests(request_id TEXT PRIMARY KEY,operation TEXT NOT NULL,actor_id TEXT NOT NULL REFERENCES users(id),fingerprint TEXT NOT NULL,entity_type TEXT NOT NULL CHECK(entity_type IN('order','delivery')),entity_id TEXT NOT NULL,created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP);
CREATE TABLE quotation_routes(quote_id TEXT PRIMARY KEY REFERENCES commercial_documents(id),route_kind TEXT NOT NULL CHECK(route_kind IN('order','invoice')),order_id TEXT UNIQUE REFERENCES sales_orders(id),invoice_id TEXT UNIQUE REFERENCES commercial_documents(id),actor_id TEXT NOT NULL REFERENCES users(id),created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,CHECK((route_kind='order' AND order_id IS NOT NULL AND invoice_id IS NULL) OR (route_kind='invoice' AND invoice_id IS NOT NULL AND order_id IS NULL)));
INSERT INTO quotation_routes(quote_id,route_kind,invoice_id,actor_id) SELECT source_devis_id,'invoice',id,created_by FROM commercial_documents WHERE source_devis_id IS NOT NULL;
CREATE INDEX so_client_date ON sales_orders(client_id,date,id);
CREATE INDEX so_status_date ON sales_orders(status,date,id);
CREATE INDEX dn_order_status ON delivery_notes(order_id,status,id);
CREATE INDEX dn_status_date ON delivery_notes(status,date,id);
CREATE INDEX dn_line_order ON delivery_note_lines(order_id,order_line_id,delivery_id);
CREATE INDEX closure_order_line ON order_line_closures(order_id,order_line_id);
CREATE TRIGGER so_no_delete BEFORE DELETE ON sales_orders BEGIN SELECT RAISE(ABORT,'IMMUTABLE_RECORD'); END;
CREATE TRIGGER so_frozen BEFORE UPDATE ON sales_orders WHEN OLD.status<>'draft' BEGIN SELECT RAISE(ABORT,'IMMUTABLE_RECORD'); END;
CREATE TRIGGER so_line_insert BEFORE INSERT ON sales_order_lines WHEN (SELECT status FROM sales_orders WHERE id=NEW.order_id)<>'draft' BEGIN SELECT RAISE(ABORT,'IMMUTABLE_RECORD'); END;
CREATE TRIGGER so_line_update BEFORE UPDATE ON sales_order_lines WHEN OLD.order_id<>NEW.order_id OR (SELECT status FROM sales_orders WHERE id=OLD.order_id)<>'draft' BEGIN SELECT RAISE(ABORT,'IMMUTABLE_RECORD'); END;
CREATE TRIGGER so_line_delete BEFORE DELETE ON sales_order_lines WHEN (SELECT status FROM sales_orders WHERE id=OLD.order_id)<>'draft' BEGIN SELECT RAISE(ABORT,'IMMUTABLE_RECORD'); END;
-- Until the order and delivery workflows exist, only manual order drafts may be written.
CREATE TRIGGER so_future_sealed BEFORE UPDATE OF status ON sales_orders WHEN NEW.status<>OLD.status BEGIN SELECT RAISE(ABORT,'UNSUPPORTED_OPERATION'); END;
CREATE TRIGGER so_insert_draft BEFORE INSERT ON sales_orders WHEN NEW.status<>'draft' OR NEW.source_quote_id IS NOT NULL OR NEW.number IS NOT NULL BEGIN SELECT RAISE(ABORT,'UNSUPPORTED_OPERATION'); END;
CREATE TRIGGER dn_future_sealed BEFORE INSERT ON delivery_notes BEGIN SELECT RAISE(ABORT,'UNSUPPORTED_OPERATION'); END;
CREATE TRIGGER closure_future_sealed BEFORE INSERT ON order_line_closures BEGIN SELECT RAISE(ABORT,'UNSUPPORTED_OPERATION'); END;
CREATE TRIGGER reversal_future_sealed BEFORE INSERT ON delivery_reversals BEGIN SELECT RAISE(ABORT,'UNSUPPORTED_OPERATION'); END;
CREATE TRIGGER sequence_future_sealed BEFORE INSERT ON sales_document_sequences BEGIN SELECT RAISE(ABORT,'UNSUPPORTED_OPERATION'); END;
CREATE TRIGGER dn_no_update BEFORE UPDATE ON delivery_notes BEGIN SELECT RAISE(ABORT,'UNSUPPORTED_OPERATION'); END;
CREATE TRIGGER dn_no_delete BEFORE DELETE ON delivery_notes BEGIN SELECT RAISE(ABORT,'IMMUTABLE_RECORD'); END;
CREATE TRIGGER dn_line_no_update BEFORE UPDATE ON delivery_note_lines BEGIN SELECT RAISE(ABORT,'IMMUTABLE_RECORD'); END;
CREATE TRIGGER dn_line_no_delete BEFORE DELETE ON delivery_note_lines BEGIN SELECT RAISE(ABORT,'IMMUTABLE_RECORD'); END;
CREATE TRIGGER sequence_no_update BEFORE UPDATE ON sales_document_sequences BEGIN SELECT RAISE(ABORT,'UNSUPPORTED_OPERATION'); END;
CREATE TRIGGER sequence_no_delete BEFORE DELETE ON sales_document_sequences BEGIN SELECT RAISE(ABORT,'IMMUTABLE_RECORD'); END;
CREATE TRIGGER route_invoice_insert AFTER INSERT ON commercial_documents WHEN NEW.source_devis_id IS NOT NULL BEGIN INSERT INTO quotation_routes(quote_id,route_kind,invoice_id,actor_id) VALUES(NEW.source_devis_id,'invoice',NEW.id,NEW.created_by); END;
CREATE TRIGGER route_valid BEFORE INSERT ON quotation_routes WHEN NEW.route_kind<>'invoice' OR NOT EXISTS(SELECT 1 FROM commercial_documents i JOIN commercial_documents q ON q.id=NEW.quote_id WHERE i.id=NEW.invoice_id AND i.kind='invoice' AND i.source_devis_id=q.id AND q.kind='quotation' AND q.status='accepted') BEGIN SELECT RAISE(ABORT,'INVALID_SOURCE'); END;
CREATE TRIGGER route_no_update BEFORE UPDATE ON quotation_routes BEGIN SELECT RAISE(ABORT,'IMMUTABLE_RECORD'); END;
CREATE TRIGGER route_no_delete BEFORE DELETE ON quotation_routes BEGIN SELECT RAISE(ABORT,'IMMUTABLE_RECORD'); END;
CREATE TRIGGER sales_request_no_update BEFORE UPDATE ON sales_requests BEGIN SELECT RAISE(ABORT,'IMMUTABLE_RECORD'); END;
CREATE TRIGGER sales_request_entity BEFORE INSERT ON sales_requests WHEN NEW.entity_type<>'order' OR NOT EXISTS(SELECT 1 FROM sales_orders WHERE id=NEW.entity_id) BEGIN SELECT RAISE(ABORT,'INVALID_SOURCE'); END;
CREATE TRIGGER sales_request_no_delete BEFORE DELETE ON sales_requests BEGIN SELECT RAISE(ABORT,'IMMUTABLE_RECORD'); END;
CREATE TRIGGER delivery_reversal_no_update BEFORE UPDATE ON delivery_reversals BEGIN SELECT RAISE(ABORT,'IMMUTABLE_RECORD'); END;
CREATE TRIGGER delivery_reversal_no_delete BEFORE DELETE ON delivery_reversals BEGIN SELECT RAISE(ABORT,'IMMUTABLE_RECORD'); END;
CREATE TRIGGER closure_no_update BEFORE UPDATE ON order_line_closures BEGIN SELECT RAISE(ABORT,'IMMUTABLE_RECORD'); END;
CREATE TRIGGER closure_no_delete BEFORE DELETE ON order_line_closures BEGIN SELECT RAISE(ABORT,'IMMUTABLE_RECORD'); END;
UPDATE product_identity SET schema_version=5 WHERE singleton=1;
