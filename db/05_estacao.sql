-- Columns the station window's process query reads from the line's processes.
alter table korva_pcp.linha_producao_processo add column if not exists agrupar varchar(20);
alter table korva_pcp.linha_producao_processo add column if not exists imprimir_etiqueta integer default 0;
alter table korva_pcp.linha_producao_processo add column if not exists codigo_almoxarifado integer;
