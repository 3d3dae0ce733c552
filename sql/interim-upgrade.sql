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

-- tblvantors: copies of the credential's columns with each event
ALTER TABLE tblvantors
  ADD COLUMN IF NOT EXISTS id_midia_bd integer,
  ADD COLUMN IF NOT EXISTS m_veic_marca varchar(10),
  ADD COLUMN IF NOT EXISTS m_veic_modelo varchar(10),
  ADD COLUMN IF NOT EXISTS m_veic_placa varchar(10),
  ADD COLUMN IF NOT EXISTS m_veic_cor varchar(10),
  ADD COLUMN IF NOT EXISTS m_descricao varchar(40),
  ADD COLUMN IF NOT EXISTS m_tipo_desc varchar(30),
  ADD COLUMN IF NOT EXISTS m_grupos varchar(255),
  ADD COLUMN IF NOT EXISTS m_digitado varchar(100),
  ADD COLUMN IF NOT EXISTS m_descricao_pc varchar(100),
  ADD COLUMN IF NOT EXISTS m_animal varchar(20),
  ADD COLUMN IF NOT EXISTS m_nome varchar(100),
  ADD COLUMN IF NOT EXISTS m_tipocadastro integer,
  ADD COLUMN IF NOT EXISTS m_email varchar(100),
  ADD COLUMN IF NOT EXISTS m_telefone varchar(20),
  ADD COLUMN IF NOT EXISTS m_obs varchar(100),
  ADD COLUMN IF NOT EXISTS m_foto_id integer,
  ADD COLUMN IF NOT EXISTS m_foto2_id integer;
ALTER TABLE tblvantors
  ADD COLUMN IF NOT EXISTS midia_ns32_0c integer,
  ADD COLUMN IF NOT EXISTS midia_ns32_1c integer,
  ADD COLUMN IF NOT EXISTS midia_ns26c integer;
ALTER TABLE tblvantors
  ADD COLUMN IF NOT EXISTS ns32_0c integer,
  ADD COLUMN IF NOT EXISTS ns32_1c integer,
  ADD COLUMN IF NOT EXISTS ns26c integer;
ALTER TABLE tblvantors ADD COLUMN IF NOT EXISTS data date;
ALTER TABLE tblvantors ADD COLUMN IF NOT EXISTS id_user_tblvantors bigint DEFAULT 0;

-- tblvantorsm: the metadata of each event row (aid is the event row's id)
CREATE TABLE IF NOT EXISTS tblvantorsm (
  amid serial PRIMARY KEY,
  aid BIGINT DEFAULT 0,
  data_version BIGINT DEFAULT 0,
  data_log TEXT,
  app_version TEXT,
  ctrl_version TEXT,
  ctrl_model TEXT,
  mpid BIGINT DEFAULT 0,
  mveicid BIGINT DEFAULT 0,
  has_text INT DEFAULT 0,
  metatext TEXT,
  has_csv INT DEFAULT 0,
  metacsv TEXT,
  has_json INT DEFAULT 0,
  metajson JSON,
  signature TEXT
);
CREATE UNIQUE INDEX IF NOT EXISTS tblvantorsm_idx_amid ON tblvantorsm USING btree (amid);
CREATE INDEX IF NOT EXISTS tblvantorsm_idx_aid ON tblvantorsm USING btree (aid);
CREATE INDEX IF NOT EXISTS tblvantorsm_idx_data_version ON tblvantorsm USING btree (data_version);
CREATE INDEX IF NOT EXISTS tblvantorsm_idx_app_version ON tblvantorsm USING btree (app_version);
CREATE INDEX IF NOT EXISTS tblvantorsm_idx_ctrl_version ON tblvantorsm USING btree (ctrl_version);
CREATE INDEX IF NOT EXISTS tblvantorsm_idx_ctrl_model ON tblvantorsm USING btree (ctrl_model);
CREATE INDEX IF NOT EXISTS tblvantorsm_idx_mpid ON tblvantorsm USING btree (mpid);
CREATE INDEX IF NOT EXISTS tblvantorsm_idx_mveicid ON tblvantorsm USING btree (mveicid);
