// The index definition table: 155 indexes of the large tables, grouped by
// table but for the last seven (the event road's five, added later, and the
// hub id choice's two); the comment after each row is its number, which the
// index check names in its progress and in the description of the task it
// queues.
#include "vantor-server/tasks/index_definitions.h"

namespace vantor::indexes {

// Feeds the index check, which walks the rows in order and stops at the first null `statement`, so
// the all-null row must stay last. For each row it looks in pg_indexes for the table, index name
// and access method, and queues the statement when nothing matches. The index name in a row must
// therefore equal the one inside its statement, or every check would queue it again. Changed
// columns under an old name go unnoticed; they need a new name. Inserting a row shifts the later
// numbers: row 2 shows as "[3]" in the progress records but as "CREATE INDEX: [2]" in its task.
const IndexDefinition IndexDefinitionTable[kIndexDefinitionCount + 1] = {
    {"tblvantors", "tblvantors_nomecontrolador", "btree", "btree",
     "CREATE INDEX CONCURRENTLY tblvantors_nomecontrolador ON tblvantors "
     "USING btree(nomecontrolador);", 1},  // 0
    {"tblvantors", "tblvantors_datahora", "btree", "btree",
     "CREATE INDEX CONCURRENTLY tblvantors_datahora ON tblvantors USING btree(datahora);", 1},  // 1
    {"tblvantors", "tblvantors_idx_id_midia_bd", "btree", "hash",
     "CREATE INDEX CONCURRENTLY tblvantors_idx_id_midia_bd ON tblvantors "
     "USING btree(id_midia_bd);", 1},  // 2
    {"tblvantors", "tblvantors_idx_id_user_bd", "btree", "hash",
     "CREATE INDEX CONCURRENTLY tblvantors_idx_id_user_bd ON tblvantors "
     "USING btree(id_user_bd);", 1},  // 3
    {"tblvantors", "tblvantors_idx_localvantor", "btree", "btree",
     "CREATE INDEX CONCURRENTLY tblvantors_idx_localvantor ON tblvantors "
     "USING btree(localvantor);", 1},  // 4
    {"tblvantors", "tblvantors_idx_modulo", "btree", "btree",
     "CREATE INDEX CONCURRENTLY tblvantors_idx_modulo ON tblvantors USING btree(modulo);", 1},  // 5
    {"tblvantors", "tblvantors_idx_veic_placa", "btree", "btree",
     "CREATE INDEX CONCURRENTLY tblvantors_idx_veic_placa ON tblvantors "
     "USING btree(veic_placa);", 1},  // 6
    {"tblvantors", "tblvantors_idx_cargo", "btree", "btree",
     "CREATE INDEX CONCURRENTLY tblvantors_idx_cargo ON tblvantors USING btree(cargo);", 1},  // 7
    {"tblvantors", "tblvantors_idx_localidade", "btree", "btree",
     "CREATE INDEX CONCURRENTLY tblvantors_idx_localidade ON tblvantors "
     "USING btree(localidade);", 1},  // 8
    {"tblvantors", "tblvantors_idx_depto", "btree", "btree",
     "CREATE INDEX CONCURRENTLY tblvantors_idx_depto ON tblvantors USING btree(depto);", 1},  // 9
    {"tblvantors", "tblvantors_idx_divisao", "btree", "btree",
     "CREATE INDEX CONCURRENTLY tblvantors_idx_divisao ON tblvantors "
     "USING btree(divisao);", 1},  // 10
    {"tblvantors", "tblvantors_idx_m_veic_placa", "btree", "btree",
     "CREATE INDEX CONCURRENTLY tblvantors_idx_m_veic_placa ON tblvantors "
     "USING btree(m_veic_placa);", 1},  // 11
    {"tblvantors", "tblvantors_idx_m_digitado", "btree", "btree",
     "CREATE INDEX CONCURRENTLY tblvantors_idx_m_digitado ON tblvantors "
     "USING btree(m_digitado);", 1},  // 12
    {"tblvantors", "tblvantors_idx_m_nome", "btree", "btree",
     "CREATE INDEX CONCURRENTLY tblvantors_idx_m_nome ON tblvantors "
     "USING btree(m_nome);", 1},  // 13
    {"tblvantors", "tblvantors_idx_midia_tipo", "btree", "hash",
     "CREATE INDEX CONCURRENTLY tblvantors_idx_midia_tipo ON tblvantors "
     "USING btree(midia_tipo);", 1},  // 14
    {"tblvantors", "tblvantors_idx_midia_ns32_0", "btree", "hash",
     "CREATE INDEX CONCURRENTLY tblvantors_idx_midia_ns32_0 ON tblvantors "
     "USING btree(midia_ns32_0);", 1},  // 15
    {"tblvantors", "tblvantors_idx_midia_ns32_1", "btree", "hash",
     "CREATE INDEX CONCURRENTLY tblvantors_idx_midia_ns32_1 ON tblvantors "
     "USING btree(midia_ns32_1);", 1},  // 16
    {"tblvantors", "tblvantors_idx_midia_ns32_0c", "btree", "hash",
     "CREATE INDEX CONCURRENTLY tblvantors_idx_midia_ns32_0c ON tblvantors "
     "USING btree(midia_ns32_0c);", 1},  // 17
    {"tblvantors", "tblvantors_idx_midia_ns32_1c", "btree", "hash",
     "CREATE INDEX CONCURRENTLY tblvantors_idx_midia_ns32_1c ON tblvantors "
     "USING btree(midia_ns32_1c);", 1},  // 18
    {"tblvantors", "tblvantors_idx_midia_ns26c", "btree", "hash",
     "CREATE INDEX CONCURRENTLY tblvantors_idx_midia_ns26c ON tblvantors "
     "USING btree(midia_ns26c);", 1},  // 19
    {"tblvantors", "tblvantors_idx_tipo", "btree", "hash",
     "CREATE INDEX CONCURRENTLY tblvantors_idx_tipo ON tblvantors USING btree(tipo);", 1},  // 20
    {"tblcampos", "tblcampos_idx_chave1", "btree", "btree",
     "CREATE INDEX CONCURRENTLY tblcampos_idx_chave1 ON tblcampos USING btree(chave1);", 1},  // 21
    {"tblcampos", "tblcampos_idx_chave2", "btree", "btree",
     "CREATE INDEX CONCURRENTLY tblcampos_idx_chave2 ON tblcampos USING btree(chave2);", 1},  // 22
    {"tblfotos", "tblfotos_idx_user_id", "btree", "hash",
     "CREATE INDEX CONCURRENTLY tblfotos_idx_user_id ON tblfotos USING btree(user_id);", 1},  // 23
    {"tblfotos", "tblfotos_idx_tipo", "btree", "hash",
     "CREATE INDEX CONCURRENTLY tblfotos_idx_tipo ON tblfotos USING btree(tipo);", 1},  // 24
    {"tblfotos", "tblfotos_idx_vid", "btree", "hash",
     "CREATE INDEX CONCURRENTLY tblfotos_idx_vid ON tblfotos USING btree(vid);", 1},  // 25
    {"tblfotos", "tblfotos_idx_vtipo", "btree", "hash",
     "CREATE INDEX CONCURRENTLY tblfotos_idx_vtipo ON tblfotos USING btree(vtipo);", 1},  // 26
    {"tblfotos", "tblfotos_idx_sinc", "btree", "hash",
     "CREATE INDEX CONCURRENTLY tblfotos_idx_sinc ON tblfotos USING btree(sinc);", 1},  // 27
    {"tblfotos", "tblfotos_idx_template_mid", "btree", "hash",
     "CREATE INDEX CONCURRENTLY tblfotos_idx_template_mid ON tblfotos "
     "USING btree(template_mid);", 1},  // 28
    {"tblmidias", "tblmidias_idx_user_id", "btree", "hash",
     "CREATE INDEX CONCURRENTLY tblmidias_idx_user_id ON tblmidias "
     "USING btree(user_id);", 1},  // 29
    {"tblmidias", "tblmidias_idx_tipo", "btree", "hash",
     "CREATE INDEX CONCURRENTLY tblmidias_idx_tipo ON tblmidias USING btree(tipo);", 1},  // 30
    {"tblmidias", "tblmidias_idx_sinc", "btree", "hash",
     "CREATE INDEX CONCURRENTLY tblmidias_idx_sinc ON tblmidias USING btree(sinc);", 1},  // 31
    {"tblmidias", "tblmidias_idx_ns320c", "btree", "hash",
     "CREATE INDEX CONCURRENTLY tblmidias_idx_ns320c ON tblmidias USING btree(ns32_0c);", 1},  // 32
    {"tblmidias", "tblmidias_idx_ns321c", "btree", "hash",
     "CREATE INDEX CONCURRENTLY tblmidias_idx_ns321c ON tblmidias USING btree(ns32_1c);", 1},  // 33
    {"tblmidias", "tblmidias_idx_ns26c", "btree", "hash",
     "CREATE INDEX CONCURRENTLY tblmidias_idx_ns26c ON tblmidias USING btree(ns26c);", 1},  // 34
    {"tblmidias", "tblmidias_idx_chave", "btree", "btree",
     "CREATE INDEX CONCURRENTLY tblmidias_idx_chave ON tblmidias USING btree(chave);", 1},  // 35
    {"tblmidias", "tblmidias_idx_nome", "btree", "hash",
     "CREATE INDEX CONCURRENTLY tblmidias_idx_nome ON tblmidias USING btree(nome);", 1},  // 36
    {"tblmidias", "tblmidias_idx_id_controladora", "btree", "hash",
     "CREATE INDEX CONCURRENTLY tblmidias_idx_id_controladora ON tblmidias "
     "USING btree(id_controladora);", 1},  // 37
    {"tblmidias", "tblmidias_idx_foto_id", "btree", "hash",
     "CREATE INDEX CONCURRENTLY tblmidias_idx_foto_id ON tblmidias "
     "USING btree(foto_id);", 1},  // 38
    {"tblmidias", "tblmidias_idx_foto2_id", "btree", "hash",
     "CREATE INDEX CONCURRENTLY tblmidias_idx_foto2_id ON tblmidias "
     "USING btree(foto2_id);", 1},  // 39
    {"tblmidias", "tblmidias_idx_veic_marca", "btree", "hash",
     "CREATE INDEX CONCURRENTLY tblmidias_idx_veic_marca ON tblmidias "
     "USING btree(veic_marca);", 1},  // 40
    {"tblmidias", "tblmidias_idx_veic_cor", "btree", "hash",
     "CREATE INDEX CONCURRENTLY tblmidias_idx_veic_cor ON tblmidias "
     "USING btree(veic_cor);", 1},  // 41
    {"tblmidias", "tblmidias_idx_veic_modelo", "btree", "hash",
     "CREATE INDEX CONCURRENTLY tblmidias_idx_veic_modelo ON tblmidias "
     "USING btree(veic_modelo);", 1},  // 42
    {"tblmidias", "tblmidias_idx_veic_placa", "btree", "hash",
     "CREATE INDEX CONCURRENTLY tblmidias_idx_veic_placa ON tblmidias "
     "USING btree(veic_placa);", 1},  // 43
    {"tblmidias", "tblmidias_idx_tipocadastro", "btree", "hash",
     "CREATE INDEX CONCURRENTLY tblmidias_idx_tipocadastro ON tblmidias "
     "USING btree(tipocadastro);", 1},  // 44
    {"tblmidias", "tblmidias_idx_nascimento", "btree", "hash",
     "CREATE INDEX CONCURRENTLY tblmidias_idx_nascimento ON tblmidias "
     "USING btree(nascimento);", 1},  // 45
    {"tblmidias", "tblmidias_idx_mid", "btree", "hash",
     "CREATE INDEX CONCURRENTLY tblmidias_idx_mid ON tblmidias USING btree(mid);", 1},  // 46
    {"tblmidias", "tblmidias_idx_vid", "btree", "hash",
     "CREATE INDEX CONCURRENTLY tblmidias_idx_vid ON tblmidias USING btree(vid);", 1},  // 47
    {"tblmidias", "tblmidias_idx_mpid", "btree", "hash",
     "CREATE INDEX CONCURRENTLY tblmidias_idx_mpid ON tblmidias USING btree(mpid);", 1},  // 48
    {"tblmidias", "tblmidias_idx_tf1ret", "btree", "hash",
     "CREATE INDEX CONCURRENTLY tblmidias_idx_tf1ret ON tblmidias USING btree(tf1ret);", 1},  // 49
    {"tblmidias", "tblmidias_idx_tf1nerrcode", "btree", "hash",
     "CREATE INDEX CONCURRENTLY tblmidias_idx_tf1nerrcode ON tblmidias "
     "USING btree(tf1nerrcode);", 1},  // 50
    {"tblmidias", "tblmidias_idx_versao", "btree", "hash",
     "CREATE INDEX CONCURRENTLY tblmidias_idx_versao ON tblmidias USING btree(versao);", 1},  // 51
    {"tblmidias", "tblmidias_idx_mveicid", "btree", "hash",
     "CREATE INDEX CONCURRENTLY tblmidias_idx_mveicid ON tblmidias "
     "USING btree(mveicid);", 1},  // 52
    {"tblmidias", "tblmidias_idx_mveicplatefmtok", "btree", "hash",
     "CREATE INDEX CONCURRENTLY tblmidias_idx_mveicplatefmtok ON tblmidias "
     "USING btree(veicplatefmtok);", 1},  // 53: the media table's plate-format flag
    {"tblmidias", "tblmidias_idx_veic_frota", "btree", "hash",
     "CREATE INDEX CONCURRENTLY tblmidias_idx_veic_frota ON tblmidias "
     "USING btree(veic_frota);", 1},  // 54
    {"tblusuarios", "tblusuarios_idx_doc", "btree", "btree",
     "CREATE INDEX CONCURRENTLY tblusuarios_idx_doc ON tblusuarios USING btree(doc);", 1},  // 55
    {"tblusuarios", "tblusuarios_idx_id_controladora", "btree", "hash",
     "CREATE INDEX CONCURRENTLY tblusuarios_idx_id_controladora ON tblusuarios "
     "USING btree(id_controladora);", 1},  // 56
    {"tblusuarios", "tblusuarios_idx_nome", "btree", "btree",
     "CREATE INDEX CONCURRENTLY tblusuarios_idx_nome ON tblusuarios "
     "USING btree(nome,sobrenome);", 1},  // 57
    {"tblusuarios", "tblusuarios_idx_sinc", "btree", "hash",
     "CREATE INDEX CONCURRENTLY tblusuarios_idx_sinc ON tblusuarios USING btree(sinc);", 1},  // 58
    {"tblusuarios", "tblusuarios_idx_tipo", "btree", "hash",
     "CREATE INDEX CONCURRENTLY tblusuarios_idx_tipo ON tblusuarios USING btree(tipo);", 1},  // 59
    {"tblusuarios", "tblusuarios_idx_veic_placa", "btree", "btree",
     "CREATE INDEX CONCURRENTLY tblusuarios_idx_veic_placa ON tblusuarios "
     "USING btree(veic_placa);", 1},  // 60
    {"tblusuarios", "tblusuarios_idx_chave", "btree", "btree",
     "CREATE INDEX CONCURRENTLY tblusuarios_idx_chave ON tblusuarios "
     "USING btree(chave);", 1},  // 61
    {"tblusuarios", "tblusuarios_idx_cargo", "btree", "btree",
     "CREATE INDEX CONCURRENTLY tblusuarios_idx_cargo ON tblusuarios "
     "USING btree(cargo);", 1},  // 62
    {"tblusuarios", "tblusuarios_idx_divisao", "btree", "btree",
     "CREATE INDEX CONCURRENTLY tblusuarios_idx_divisao ON tblusuarios "
     "USING btree(divisao);", 1},  // 63
    {"tblusuarios", "tblusuarios_idx_depto", "btree", "btree",
     "CREATE INDEX CONCURRENTLY tblusuarios_idx_depto ON tblusuarios "
     "USING btree(depto);", 1},  // 64
    {"tblusuarios", "tblusuarios_idx_localidade", "btree", "btree",
     "CREATE INDEX CONCURRENTLY tblusuarios_idx_localidade ON tblusuarios "
     "USING btree(localidade);", 1},  // 65
    {"tblusuarios", "tblusuarios_idx_docfind", "btree", "btree",
     "CREATE INDEX CONCURRENTLY tblusuarios_idx_docfind ON tblusuarios "
     "USING btree(docfind);", 1},  // 66
    {"tblusuarios", "tblusuarios_idx_sobrenome", "btree", "btree",
     "CREATE INDEX CONCURRENTLY tblusuarios_idx_sobrenome ON tblusuarios "
     "USING btree(sobrenome);", 1},  // 67
    {"tblusuarios", "tblusuarios_idx_telefone", "btree", "btree",
     "CREATE INDEX CONCURRENTLY tblusuarios_idx_telefone ON tblusuarios "
     "USING btree(telefone);", 1},  // 68
    {"tblusuarios", "tblusuarios_idx_email", "btree", "btree",
     "CREATE INDEX CONCURRENTLY tblusuarios_idx_email ON tblusuarios "
     "USING btree(email);", 1},  // 69
    {"tblvisitas", "tblvisitas_idx_id_visitante", "btree", "hash",
     "CREATE INDEX CONCURRENTLY tblvisitas_idx_id_visitante ON tblvisitas "
     "USING btree(id_visitante);", 1},  // 70
    {"tblvisitas", "tblvisitas_idx_id_user", "btree", "hash",
     "CREATE INDEX CONCURRENTLY tblvisitas_idx_id_user ON tblvisitas "
     "USING btree(id_user);", 1},  // 71
    {"tblvisitas", "tblvisitas_idx_doc", "btree", "btree",
     "CREATE INDEX CONCURRENTLY tblvisitas_idx_doc ON tblvisitas "
     "USING btree(documento);", 1},  // 72
    {"tblvisitas", "tblvisitas_idx_status", "btree", "hash",
     "CREATE INDEX CONCURRENTLY tblvisitas_idx_status ON tblvisitas "
     "USING btree(status);", 1},  // 73
    {"tblvisitas", "tblvisitas_idx_saida_status", "btree", "hash",
     "CREATE INDEX CONCURRENTLY tblvisitas_idx_saida_status ON tblvisitas "
     "USING btree(saida_status);", 1},  // 74
    {"tblvisitas", "tblvisitas_idx_data_criacao", "btree", "hash",
     "CREATE INDEX CONCURRENTLY tblvisitas_idx_data_criacao ON tblvisitas "
     "USING btree(data_criacao);", 1},  // 75
    {"tblvisitas", "tblvisitas_idx_data_edicao", "btree", "hash",
     "CREATE INDEX CONCURRENTLY tblvisitas_idx_data_edicao ON tblvisitas "
     "USING btree(data_edicao);", 1},  // 76
    {"tblvisitas", "tblvisitas_idx_data_saida", "btree", "hash",
     "CREATE INDEX CONCURRENTLY tblvisitas_idx_data_saida ON tblvisitas "
     "USING btree(data_saida);", 1},  // 77
    {"tblvisitas", "tblvisitas_idx_criado_por", "btree", "hash",
     "CREATE INDEX CONCURRENTLY tblvisitas_idx_criado_por ON tblvisitas "
     "USING btree(criado_por);", 1},  // 78
    {"tblvisitas", "tblvisitas_idx_editado_por", "btree", "hash",
     "CREATE INDEX CONCURRENTLY tblvisitas_idx_editado_por ON tblvisitas "
     "USING btree(editado_por);", 1},  // 79
    {"tblvisitas", "tblvisitas_idx_nome", "btree", "hash",
     "CREATE INDEX CONCURRENTLY tblvisitas_idx_nome ON tblvisitas USING btree(nome);", 1},  // 80
    {"tblvisitas", "tblvisitas_idx_sobrenome", "btree", "hash",
     "CREATE INDEX CONCURRENTLY tblvisitas_idx_sobrenome ON tblvisitas "
     "USING btree(sobrenome);", 1},  // 81
    {"tblvisitas", "tblvisitas_idx_documento", "btree", "hash",
     "CREATE INDEX CONCURRENTLY tblvisitas_idx_documento ON tblvisitas "
     "USING btree(documento);", 1},  // 82
    {"tblvisitas", "tblvisitas_idx_cargo", "btree", "hash",
     "CREATE INDEX CONCURRENTLY tblvisitas_idx_cargo ON tblvisitas USING btree(cargo);", 1},  // 83
    {"tblvisitas", "tblvisitas_idx_depto", "btree", "hash",
     "CREATE INDEX CONCURRENTLY tblvisitas_idx_depto ON tblvisitas USING btree(depto);", 1},  // 84
    {"tblvisitas", "tblvisitas_idx_localidade", "btree", "hash",
     "CREATE INDEX CONCURRENTLY tblvisitas_idx_localidade ON tblvisitas "
     "USING btree(localidade);", 1},  // 85
    {"tblvisitas", "tblvisitas_idx_divisao", "btree", "hash",
     "CREATE INDEX CONCURRENTLY tblvisitas_idx_divisao ON tblvisitas "
     "USING btree(divisao);", 1},  // 86
    {"tblvisitas", "tblvisitas_idx_veic_placa", "btree", "hash",
     "CREATE INDEX CONCURRENTLY tblvisitas_idx_veic_placa ON tblvisitas "
     "USING btree(veic_placa);", 1},  // 87
    {"tblvisitas", "tblvisitas_idx_veic_marca", "btree", "hash",
     "CREATE INDEX CONCURRENTLY tblvisitas_idx_veic_marca ON tblvisitas "
     "USING btree(veic_marca);", 1},  // 88
    {"tblvisitas", "tblvisitas_idx_veic_modelo", "btree", "hash",
     "CREATE INDEX CONCURRENTLY tblvisitas_idx_veic_modelo ON tblvisitas "
     "USING btree(veic_modelo);", 1},  // 89
    {"tblvisitas", "tblvisitas_idx_telefone", "btree", "hash",
     "CREATE INDEX CONCURRENTLY tblvisitas_idx_telefone ON tblvisitas "
     "USING btree(telefone);", 1},  // 90
    {"tblvisitas", "tblvisitas_idx_email", "btree", "hash",
     "CREATE INDEX CONCURRENTLY tblvisitas_idx_email ON tblvisitas USING btree(email);", 1},  // 91
    {"tblvisitas", "tblvisitas_idx_empresa", "btree", "hash",
     "CREATE INDEX CONCURRENTLY tblvisitas_idx_empresa ON tblvisitas "
     "USING btree(empresa);", 1},  // 92
    {"tblvisitas", "tblvisitas_idx_liberadopor", "btree", "hash",
     "CREATE INDEX CONCURRENTLY tblvisitas_idx_liberadopor ON tblvisitas "
     "USING btree(liberadopor);", 1},  // 93
    {"tblvisitas", "tblvisitas_idx_data_entrada", "btree", "hash",
     "CREATE INDEX CONCURRENTLY tblvisitas_idx_data_entrada ON tblvisitas "
     "USING btree(data_entrada);", 1},  // 94
    {"tblvisitas", "tblvisitas_idx_data_limite", "btree", "hash",
     "CREATE INDEX CONCURRENTLY tblvisitas_idx_data_limite ON tblvisitas "
     "USING btree(data_limite);", 1},  // 95
    {"tblvisitas", "tblvisitas_idx_limite_habilitado", "btree", "hash",
     "CREATE INDEX CONCURRENTLY tblvisitas_idx_limite_habilitado ON tblvisitas "
     "USING btree(limite_habilitado);", 1},  // 96
    {"tblvisitas", "tblvisitas_idx_midia_tipo", "btree", "hash",
     "CREATE INDEX CONCURRENTLY tblvisitas_idx_midia_tipo ON tblvisitas "
     "USING btree(midia_tipo);", 1},  // 97
    {"tblvisitas", "tblvisitas_idx_midia_ns32h", "btree", "hash",
     "CREATE INDEX CONCURRENTLY tblvisitas_idx_midia_ns32h ON tblvisitas "
     "USING btree(midia_ns32h);", 1},  // 98
    {"tblvisitas", "tblvisitas_idx_midia_ns32l", "btree", "hash",
     "CREATE INDEX CONCURRENTLY tblvisitas_idx_midia_ns32l ON tblvisitas "
     "USING btree(midia_ns32l);", 1},  // 99
    {"tblcrachas", "tblcrachas_idx_status", "btree", "btree",
     "CREATE INDEX CONCURRENTLY tblcrachas_idx_status ON tblcrachas "
     "USING btree(status);", 1},  // 100
    {"tblcrachas", "tblcrachas_idx_tipo_midia", "btree", "hash",
     "CREATE INDEX CONCURRENTLY tblcrachas_idx_tipo_midia ON tblcrachas "
     "USING btree(tipo_midia);", 1},  // 101
    {"cpr_item", "cpr_item_idx_tipo", "btree", "hash",
     "CREATE INDEX CONCURRENTLY cpr_item_idx_tipo ON cpr_item USING btree(tipo);", 1},  // 102
    {"cpr_item", "cpr_item_idx_conta", "btree", "hash",
     "CREATE INDEX CONCURRENTLY cpr_item_idx_conta ON cpr_item USING btree(conta);", 1},  // 103
    {"contatos", "contatos_idx_tipo", "btree", "hash",
     "CREATE INDEX CONCURRENTLY contatos_idx_tipo ON contatos USING btree(tipo);", 1},  // 104
    {"contatos", "contatos_idx_vid", "btree", "hash",
     "CREATE INDEX CONCURRENTLY contatos_idx_vid ON contatos USING btree(vid);", 1},  // 105
    {"contatos", "contatos_idx_vtipo", "btree", "hash",
     "CREATE INDEX CONCURRENTLY contatos_idx_vtipo ON contatos USING btree(vtipo);", 1},  // 106
    {"packages", "packages_idx_id", "btree", "hash",
     "CREATE INDEX CONCURRENTLY packages_idx_id ON packages USING btree(id);", 1},  // 107
    {"packages", "packages_idx_uid", "btree", "hash",
     "CREATE INDEX CONCURRENTLY packages_idx_uid ON packages USING btree(uid);", 1},  // 108
    {"packages", "packages_idx_mpid", "btree", "hash",
     "CREATE INDEX CONCURRENTLY packages_idx_mpid ON packages USING btree(mpid);", 1},  // 109
    {"packages", "packages_idx_status", "btree", "hash",
     "CREATE INDEX CONCURRENTLY packages_idx_status ON packages USING btree(status);", 1},  // 110
    {"packages", "packages_idx_dtcriacao", "btree", "hash",
     "CREATE INDEX CONCURRENTLY packages_idx_dtcriacao ON packages "
     "USING btree(dtcriacao);", 1},  // 111
    {"packages", "packages_idx_criado_por", "btree", "hash",
     "CREATE INDEX CONCURRENTLY packages_idx_criado_por ON packages "
     "USING btree(criado_por);", 1},  // 112
    {"packages", "packages_idx_criado_em", "btree", "hash",
     "CREATE INDEX CONCURRENTLY packages_idx_criado_em ON packages "
     "USING btree(criado_em);", 1},  // 113
    {"packages", "packages_idx_dtentrada", "btree", "hash",
     "CREATE INDEX CONCURRENTLY packages_idx_dtentrada ON packages "
     "USING btree(dtentrada);", 1},  // 114
    {"packages", "packages_idx_dtsaida", "btree", "hash",
     "CREATE INDEX CONCURRENTLY packages_idx_dtsaida ON packages USING btree(dtsaida);", 1},  // 115
    {"packages", "packages_idx_rastreio", "btree", "hash",
     "CREATE INDEX CONCURRENTLY packages_idx_rastreio ON packages "
     "USING btree(rastreio);", 1},  // 116
    {"packages", "packages_idx_transportadora", "btree", "hash",
     "CREATE INDEX CONCURRENTLY packages_idx_transportadora ON packages "
     "USING btree(transportadora);", 1},  // 117
    {"packages", "packages_idx_remetente", "btree", "hash",
     "CREATE INDEX CONCURRENTLY packages_idx_remetente ON packages "
     "USING btree(remetente);", 1},  // 118
    {"packages", "packages_idx_remetente_id", "btree", "hash",
     "CREATE INDEX CONCURRENTLY packages_idx_remetente_id ON packages "
     "USING btree(remetente_id);", 1},  // 119
    {"packages", "packages_idx_destinatario", "btree", "hash",
     "CREATE INDEX CONCURRENTLY packages_idx_destinatario ON packages "
     "USING btree(destinatario);", 1},  // 120
    {"packages", "packages_idx_avariaentrada", "btree", "hash",
     "CREATE INDEX CONCURRENTLY packages_idx_avariaentrada ON packages "
     "USING btree(avariaentrada);", 1},  // 121
    {"packages", "packages_idx_avariasaida", "btree", "hash",
     "CREATE INDEX CONCURRENTLY packages_idx_avariasaida ON packages "
     "USING btree(avariasaida);", 1},  // 122
    {"packages", "packages_idx_recebedor_mpid", "btree", "hash",
     "CREATE INDEX CONCURRENTLY packages_idx_recebedor_mpid ON packages "
     "USING btree(recebedor_mpid);", 1},  // 123
    {"packages", "packages_idx_recebedor_nome", "btree", "hash",
     "CREATE INDEX CONCURRENTLY packages_idx_recebedor_nome ON packages "
     "USING btree(recebedor_nome);", 1},  // 124
    {"packages", "packages_idx_recebedor_uid", "btree", "hash",
     "CREATE INDEX CONCURRENTLY packages_idx_recebedor_uid ON packages "
     "USING btree(recebedor_uid);", 1},  // 125
    {"video_obj_detected", "video_obj_detected_idx_id", "btree", "hash",
     "CREATE INDEX CONCURRENTLY video_obj_detected_idx_id ON video_obj_detected "
     "USING btree(id);", 1},  // 126
    {"video_obj_detected", "video_obj_detected_idx_clienteid", "btree", "hash",
     "CREATE INDEX CONCURRENTLY video_obj_detected_idx_clienteid ON video_obj_detected "
     "USING btree(clienteid);", 1},  // 127
    {"video_obj_detected", "video_obj_detected_idx_dt", "btree", "hash",
     "CREATE INDEX CONCURRENTLY video_obj_detected_idx_dt ON video_obj_detected "
     "USING btree(dt);", 1},  // 128
    {"video_obj_detected", "video_obj_detected_idx_objt", "btree", "hash",
     "CREATE INDEX CONCURRENTLY video_obj_detected_idx_objt ON video_obj_detected "
     "USING btree(objt);", 1},  // 129
    {"video_obj_detected", "video_obj_detected_idx_objid", "btree", "hash",
     "CREATE INDEX CONCURRENTLY video_obj_detected_idx_objid ON video_obj_detected "
     "USING btree(objid);", 1},  // 130
    {"video_obj_detected", "video_obj_detected_idx_videoid", "btree", "hash",
     "CREATE INDEX CONCURRENTLY video_obj_detected_idx_videoid ON video_obj_detected "
     "USING btree(videoid);", 1},  // 131
    {"video_obj_detected", "video_obj_detected_idx_mveicid", "btree", "hash",
     "CREATE INDEX CONCURRENTLY video_obj_detected_idx_mveicid ON video_obj_detected "
     "USING btree(mveicid);", 1},  // 132
    {"video_obj_detected", "video_obj_detected_idx_mpid", "btree", "hash",
     "CREATE INDEX CONCURRENTLY video_obj_detected_idx_mpid ON video_obj_detected "
     "USING btree(mpid);", 1},  // 133
    {"video_obj_detected", "video_obj_detected_idx_vid", "btree", "hash",
     "CREATE INDEX CONCURRENTLY video_obj_detected_idx_vid ON video_obj_detected "
     "USING btree(vid);", 1},  // 134
    {"video_obj_detected", "video_obj_detected_idx_guest_pid", "btree", "hash",
     "CREATE INDEX CONCURRENTLY video_obj_detected_idx_guest_pid ON video_obj_detected "
     "USING btree(guest_pid);", 1},  // 135
    {"video_obj_detected", "video_obj_detected_idx_plate", "btree", "hash",
     "CREATE INDEX CONCURRENTLY video_obj_detected_idx_plate ON video_obj_detected "
     "USING btree(plate);", 1},  // 136
    {"video_obj_detected", "video_obj_detected_idx_server_devid", "btree", "hash",
     "CREATE INDEX CONCURRENTLY video_obj_detected_idx_server_devid ON video_obj_detected "
     "USING btree(server_devid);", 1},  // 137
    {"video_obj_detected", "video_obj_detected_idx_server_gid", "btree", "hash",
     "CREATE INDEX CONCURRENTLY video_obj_detected_idx_server_gid ON video_obj_detected "
     "USING btree(server_gid);", 1},  // 138
    {"video_obj_detected", "video_obj_detected_idx_filename", "btree", "hash",
     "CREATE INDEX CONCURRENTLY video_obj_detected_idx_filename ON video_obj_detected "
     "USING btree(filename);", 1},  // 139
    {"video_obj_detected", "video_obj_detected_idx_has_veic", "btree", "hash",
     "CREATE INDEX CONCURRENTLY video_obj_detected_idx_has_veic ON video_obj_detected "
     "USING btree(has_veic);", 1},  // 140
    {"video_obj_detected", "video_obj_detected_idx_has_plate", "btree", "hash",
     "CREATE INDEX CONCURRENTLY video_obj_detected_idx_has_plate ON video_obj_detected "
     "USING btree(has_plate);", 1},  // 141
    {"video_obj_detected", "video_obj_detected_idx_has_person", "btree", "hash",
     "CREATE INDEX CONCURRENTLY video_obj_detected_idx_has_person ON video_obj_detected "
     "USING btree(has_person);", 1},  // 142
    {"video_obj_detected", "video_obj_detected_idx_has_face", "btree", "hash",
     "CREATE INDEX CONCURRENTLY video_obj_detected_idx_has_face ON video_obj_detected "
     "USING btree(has_face);", 1},  // 143
    {"video_obj_detected", "video_obj_detected_idx_has_face_template", "btree", "hash",
     "CREATE INDEX CONCURRENTLY video_obj_detected_idx_has_face_template ON video_obj_detected "
     "USING btree(has_face_template);", 1},  // 144
    {"video_obj_detected", "video_obj_detected_idx_has_animal", "btree", "hash",
     "CREATE INDEX CONCURRENTLY video_obj_detected_idx_has_animal ON video_obj_detected "
     "USING btree(has_animal);", 1},  // 145
    {"video_obj_detected", "video_obj_detected_idx_has_weapon", "btree", "hash",
     "CREATE INDEX CONCURRENTLY video_obj_detected_idx_has_weapon ON video_obj_detected "
     "USING btree(has_weapon);", 1},  // 146
    {"video_obj_detected", "video_obj_detected_idx_has_helmet", "btree", "hash",
     "CREATE INDEX CONCURRENTLY video_obj_detected_idx_has_helmet ON video_obj_detected "
     "USING btree(has_helmet);", 1},  // 147
    // The event road's own look-ups, which no earlier build indexed: the
    // duplicate check of every imported event (its numeric columns; the
    // module and controller name it also compares are left to the row
    // filter, as they would make the index several times larger), a
    // card by its clear number, and the occupancy row of a credential and
    // zone, found and then updated.
    {"tblvantors", "tblvantors_idx_evento", "btree", "btree",
     "CREATE INDEX CONCURRENTLY tblvantors_idx_evento ON tblvantors "
     "USING btree(datahora,midia_ns32_0,midia_ns32_1,tipo,id_controlador,midia_tipo);", 1},  // 148
    {"tblmidias", "tblmidias_idx_ns32_0", "btree", "btree",
     "CREATE INDEX CONCURRENTLY tblmidias_idx_ns32_0 ON tblmidias USING btree(ns32_0,ns32_1);",
     1},  // 149
    {"tbllotacao", "tbllotacao_idx_mid_ambiente", "btree", "btree",
     "CREATE INDEX CONCURRENTLY tbllotacao_idx_mid_ambiente ON tbllotacao "
     "USING btree(mid,ambiente);", 1},  // 150
    // The table has no key: its row is updated by id.
    {"tbllotacao", "tbllotacao_idx_id", "btree", "btree",
     "CREATE INDEX CONCURRENTLY tbllotacao_idx_id ON tbllotacao USING btree(id);", 1},  // 151
    // A visitor's badge by its numbers and medium type, looked up for every
    // event of a visitor.
    {"tblcrachas", "tblcrachas_idx_ns32", "btree", "btree",
     "CREATE INDEX CONCURRENTLY tblcrachas_idx_ns32 ON tblcrachas "
     "USING btree(ns32_0,ns32_1,tipo_midia);", 1},  // 152
    // The hub user ids the cards on the hub are filed under, looked up for
    // each id a reservation of users' hub ids considers (sync/sinc_hub_ids.h).
    {"tblmidias", "tblmidias_idx_user_id_ct_on_hub", "btree", "btree",
     "CREATE INDEX CONCURRENTLY tblmidias_idx_user_id_ct_on_hub ON tblmidias "
     "USING btree(user_id_ct) WHERE id_controladora>0;", 1},  // 153
    // The hub user ids the cards' writes in flight name, looked up the
    // same way. The schema check makes it with its table; once dropped
    // (the console's index deletion), it comes back as the others do.
    {"tblmidias_user_ids_ct_in_flight", "tblmidias_user_ids_ct_in_flight_idx_user_id_ct", "btree",
     "btree",
     "CREATE INDEX CONCURRENTLY tblmidias_user_ids_ct_in_flight_idx_user_id_ct ON "
     "tblmidias_user_ids_ct_in_flight USING btree(user_id_ct);",
     1},  // 154
    {nullptr, nullptr, nullptr, nullptr, nullptr, 1},
};

}  // namespace vantor::indexes
