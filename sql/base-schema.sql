-- Base tables of an installation's database, as the suite's clients create
-- them before the server ever runs. The server's own schema check only adds
-- columns, tables, indexes and triggers on top of these; it never creates
-- them. An operator loads this file once on a fresh database (encoding LATIN1):
--
--   psql -v ON_ERROR_STOP=1 -d DBNAME -f base-schema.sql
--
-- The role zavusr owns the tables that the schema check creates later; it is
-- made without a password (the operator gives it one, if it is to log in).
-- Roles are shared by every database of a cluster, so an existing one is kept.

DO $$
BEGIN
  IF NOT EXISTS (SELECT 1 FROM pg_roles WHERE rolname = 'zavusr') THEN
    CREATE ROLE zavusr;
  END IF;
END
$$;

-- Accent folding for the search keywords ("Ação" -> "Acao").
CREATE EXTENSION IF NOT EXISTS unaccent;

CREATE OR REPLACE FUNCTION sem_acentos(text) RETURNS text
  LANGUAGE sql IMMUTABLE STRICT
  AS $$ SELECT public.unaccent('public.unaccent'::regdictionary, $1) $$;

-- Users: persons (tipo 1), visitors (2) and units (4) of the installation.
CREATE TABLE tblusuarios (
  id serial NOT NULL PRIMARY KEY,
  tipo integer DEFAULT 1,
  nome character varying(100),
  sobrenome character varying(100),
  email character varying(100),
  telefone character varying(50),
  doc character varying(50),
  tipo_doc character varying(30),
  cargo character varying(100),
  depto character varying(100),
  divisao character varying(100),
  localidade character varying(100),
  veic_marca character varying(30),
  veic_modelo character varying(30),
  veic_cor character varying(30),
  veic_placa character varying(10),
  habilitado integer DEFAULT 1,
  grupos character varying(255),
  id_controladora integer DEFAULT 0,
  sinc character varying(1) DEFAULT '0',
  -- Parking spaces of a unit. On a row that asks for a resynchronisation
  -- (sinc '3' or '8'), the option word of that request.
  vagas integer,
  criado_por character varying(100),
  editado_por character varying(100),
  criado_em character varying(255),
  editado_em character varying(255),
  criado_por_id integer DEFAULT 0,
  editado_por_id integer DEFAULT 0,
  data_criacao timestamp without time zone DEFAULT now(),
  data_edicao timestamp without time zone DEFAULT now()
);

-- Credentials ("midias") of the users: cards, tags, remote controls,
-- templates, passwords, plates.
CREATE TABLE tblmidias (
  id serial NOT NULL PRIMARY KEY,
  user_id integer DEFAULT 0,
  user_id_ct integer DEFAULT 0,
  id_controladora integer DEFAULT 0,
  tipo integer DEFAULT 0,
  tipo_desc character varying(30),
  tipocadastro integer DEFAULT 0,
  habilitado integer DEFAULT 1,
  grupos character varying(255),
  ns32_0 bigint DEFAULT 0,
  ns32_1 bigint DEFAULT 0,
  template character varying(2048),
  digitado character varying(100),
  descricao character varying(40),
  descricao_pc character varying(100),
  nomecontroladora character varying(255),
  nome character varying(100),
  email character varying(100),
  telefone character varying(50),
  nascimento timestamp without time zone,
  sexo character varying(1),
  animal character varying(20),
  obs character varying(100),
  veic_marca character varying(30),
  veic_modelo character varying(30),
  veic_cor character varying(30),
  veic_placa character varying(10),
  foto_id integer DEFAULT 0,
  foto2_id integer DEFAULT 0,
  enb_validade integer DEFAULT 0,
  data_validade timestamp without time zone,
  status integer DEFAULT 0,
  data_status timestamp without time zone,
  entrada_status integer DEFAULT 0,
  data_entrada timestamp without time zone,
  saida_status integer DEFAULT 0,
  data_saida timestamp without time zone,
  sinc character varying(1) DEFAULT '0',
  criado_por character varying(100),
  editado_por character varying(100),
  criado_em character varying(255),
  editado_em character varying(255),
  data_criacao timestamp without time zone DEFAULT now(),
  data_edicao timestamp without time zone DEFAULT now()
);

-- Access events as the hubs recorded them.
CREATE TABLE tblvantors (
  id serial NOT NULL PRIMARY KEY,
  id_controlador integer DEFAULT 0,
  md5mod character varying(64),
  tipo integer DEFAULT 0,
  visita_id integer DEFAULT 0,
  datahora timestamp without time zone,
  nomecontrolador character varying(255),
  modulo character varying(50),
  localvantor character varying(100),
  midia_tipo_desc character varying(30),
  id_foto_rosto integer DEFAULT 0,
  id_foto_doc integer DEFAULT 0,
  nome character varying(20),
  sobrenome character varying(50),
  veic_marca character varying(10),
  veic_modelo character varying(10),
  veic_cor character varying(10),
  veic_placa character varying(10),
  cargo character varying(20),
  localidade character varying(20),
  depto character varying(20),
  divisao character varying(20),
  doc character varying(14),
  telefone character varying(16),
  id_user_bd integer DEFAULT 0,
  midia_ns32_0 integer DEFAULT 0,
  midia_ns32_1 integer DEFAULT 0,
  midia_tipo integer DEFAULT 0,
  email character varying(100),
  editado_por character varying(100),
  editado_em character varying(255),
  editado_por_id integer DEFAULT 0,
  data_edicao timestamp without time zone
);

-- Photos of users and credentials.
CREATE TABLE tblfotos (
  id serial NOT NULL PRIMARY KEY,
  user_id integer DEFAULT 0,
  foto bytea,
  data_criacao timestamp without time zone DEFAULT now(),
  data_edicao timestamp without time zone DEFAULT now()
);

-- Visitor badges.
CREATE TABLE tblcrachas (
  id serial NOT NULL PRIMARY KEY,
  visita_id integer DEFAULT 0,
  tipo_midia integer DEFAULT 0,
  ns32_0 bigint DEFAULT 0,
  ns32_1 bigint DEFAULT 0,
  descricao character varying(255),
  descricao_kordex character varying(255),
  status integer DEFAULT 0,
  data_status timestamp without time zone,
  data_criacao timestamp without time zone DEFAULT now(),
  data_edicao timestamp without time zone DEFAULT now()
);

-- Visits of visitors (one row per visit).
CREATE TABLE tblvisitas (
  id serial NOT NULL PRIMARY KEY,
  id_visitante integer DEFAULT 0,
  id_user integer DEFAULT 0,
  nome character varying(100),
  sobrenome character varying(100),
  documento character varying(50),
  cargo character varying(100),
  depto character varying(100),
  localidade character varying(100),
  divisao character varying(100),
  veic_placa character varying(10),
  veic_marca character varying(30),
  veic_modelo character varying(30),
  telefone character varying(50),
  email character varying(100),
  empresa character varying(100),
  liberadopor character varying(100),
  data_entrada timestamp without time zone,
  data_limite timestamp without time zone,
  limite_habilitado integer DEFAULT 0,
  midia_tipo integer DEFAULT 0,
  midia_ns32h bigint DEFAULT 0,
  midia_ns32l bigint DEFAULT 0,
  status integer DEFAULT 0,
  data_status timestamp without time zone,
  saida_status integer DEFAULT 0,
  data_saida timestamp without time zone,
  saida_local character varying(100),
  saida_obs text,
  criado_por character varying(100),
  editado_por character varying(100),
  data_criacao timestamp without time zone DEFAULT now(),
  data_edicao timestamp without time zone DEFAULT now()
);

-- Access groups of the hubs (group numbers 0 to 254).
CREATE TABLE tblgrupos (
  id serial NOT NULL PRIMARY KEY,
  grupo integer DEFAULT 0,
  nome character varying(100),
  exibir integer DEFAULT 0
);

-- Logins of the operators of the suite's client programs. The old password
-- column `senha` is kept for older clients.
CREATE TABLE zavt_login (
  id serial NOT NULL PRIMARY KEY,
  login character varying(50),
  senha character varying(50),
  nome character varying(200),
  descricao character varying(255),
  email character varying(255),
  grupos character varying(2048),
  ativo character varying(1) DEFAULT '1',
  criado_por character varying(100),
  editado_por character varying(100),
  criado_em character varying(255),
  editado_em character varying(255),
  criado_por_id integer DEFAULT 0,
  editado_por_id integer DEFAULT 0,
  data_criacao timestamp without time zone DEFAULT now(),
  data_edicao timestamp without time zone DEFAULT now()
);

CREATE TABLE zavt_login_grupos (
  id serial NOT NULL PRIMARY KEY,
  grupo character varying(100),
  descricao character varying(255),
  ativo character varying(1) DEFAULT '1',
  criado_por character varying(100),
  editado_por character varying(100),
  criado_em character varying(255),
  editado_em character varying(255)
);

-- Permission modules of the client programs, and the modules granted to each
-- login group. Every access group has two media modules, "MIDIA SALVAR
-- GRUPO->" and "MIDIA EXCLUIR DO GRUPO->" followed by the group's name.
CREATE TABLE zavt_login_modulos (
  id serial NOT NULL PRIMARY KEY,
  modulo character varying(255)
);

CREATE TABLE zavt_login_grupo_permissao (
  id_grupo integer DEFAULT 0,
  id_modulo integer DEFAULT 0
);
