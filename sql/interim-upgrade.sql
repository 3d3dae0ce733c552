-- Columns and tables that this build writes and that the server's schema
-- check adds to an older database. Until that check is part of this build, a
-- database made from base-schema.sql is brought up to them with this file.
-- Each group below is exactly one fix of the schema check (same columns, same
-- types, same defaults), so that the check, once it runs, finds every group
-- either complete or absent.

-- tblusuarios
ALTER TABLE tblusuarios ADD COLUMN IF NOT EXISTS sinc_option integer;
ALTER TABLE tblusuarios ADD COLUMN IF NOT EXISTS sinc_error varchar(255);
ALTER TABLE tblusuarios
  ADD COLUMN IF NOT EXISTS data_delete timestamp with time zone,
  ADD COLUMN IF NOT EXISTS log_operacoes TEXT,
  ADD COLUMN IF NOT EXISTS checksum TEXT;
ALTER TABLE tblusuarios ADD COLUMN IF NOT EXISTS log_operacoes_sys TEXT;

-- tblmidias
ALTER TABLE tblmidias ADD COLUMN IF NOT EXISTS sinc_option integer;
ALTER TABLE tblmidias
  ADD COLUMN IF NOT EXISTS ns32_0c integer,
  ADD COLUMN IF NOT EXISTS ns32_1c integer;
ALTER TABLE tblmidias ADD COLUMN IF NOT EXISTS ns26c integer;
ALTER TABLE tblmidias ADD COLUMN IF NOT EXISTS template1 character(2048);
ALTER TABLE tblmidias ADD COLUMN IF NOT EXISTS sinc_error varchar(255);
ALTER TABLE tblmidias
  ADD COLUMN IF NOT EXISTS data_delete timestamp with time zone,
  ADD COLUMN IF NOT EXISTS log_operacoes TEXT,
  ADD COLUMN IF NOT EXISTS checksum TEXT;
ALTER TABLE tblmidias ADD COLUMN IF NOT EXISTS mpid BIGINT;
ALTER TABLE tblmidias ADD COLUMN IF NOT EXISTS log_operacoes_sys TEXT;
ALTER TABLE tblmidias
  ADD COLUMN IF NOT EXISTS mveicid BIGINT DEFAULT 0,
  ADD COLUMN IF NOT EXISTS veicplatefmtok INT DEFAULT 0;

-- tblusuarios: option word of a resynchronisation marker row
ALTER TABLE tblusuarios ADD COLUMN IF NOT EXISTS vagas integer;

-- tblcampos: the lists of known values of free-text fields (the table and
-- its indexes; the trigger that normalises its keys comes with the check)
CREATE TABLE IF NOT EXISTS tblcampos (
  id serial NOT NULL,
  chave1 character(100),
  chave2 character(100),
  valor character(100)
);
CREATE INDEX IF NOT EXISTS tblcampos_idx_chave1 ON tblcampos USING btree (chave1);
CREATE INDEX IF NOT EXISTS tblcampos_idx_chave2 ON tblcampos USING btree (chave2);
CREATE UNIQUE INDEX IF NOT EXISTS tblcampos_idx_id ON tblcampos USING btree (id);
