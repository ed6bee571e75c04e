#!/usr/bin/env bash
# The station on its built-in demo (./run demo calls this):  demo.sh BIN_DIR CONNINFO RUN_ROOT
# Runs the demo plant's lines one after the other, each driven by its simulator:
#   1. 'Torfresma' line 1: the controller simulator sends good boxes and boxes failing with different codes;
#   2. reader-and-scale line 4: a code reader and a scale on pseudo-terminals, export boxes filling a
#      separation lot;
#   3. 'Asuan' line 3: an OPC UA conveyor (node-opcua), over a signed and encrypted channel.
# Then prints the day's history of each line (and line 4's export lot), the summary of the day's shift
# report (prodauto-report, every line; the PDF lands beside the screenshots), the labels printed and
# the screenshots. With a display every window stays open until you close it; without one the station runs
# offscreen for a while.
# DEMO_LINES picks the lines (default "1 4 3").
set -euo pipefail
bin=$1 conninfo=$2 runroot=$3
here=$(cd "$(dirname "$0")" && pwd)
tools=$(cd "$here/.." && pwd)
out="$runroot/demo-run"
mkdir -p "$out"
labels="$out/etiquetas.zpl"
rm -f "$labels" "$out"/station-*.png "$out"/*.log
psql=(psql -X -q -v ON_ERROR_STOP=1 "$conninfo")

# The demo's label printer: a named pipe under the run folder, as a device would be, whose reader keeps
# every label the station sends in etiquetas.zpl.
printer="$out/impressora"
rm -f "$printer"
mkfifo "$printer"
( while [ -p "$printer" ]; do cat "$printer" >> "$labels"; done ) </dev/null >/dev/null 2>&1 &
printer_reader=$!
# The reader may be waiting for a writer: stop the loop, then open the pipe once to release it.
trap 'kill $printer_reader 2>/dev/null || true; timeout 2 sh -c ": > \"$printer\"" 2>/dev/null || true; rm -f "$printer"' EXIT
"${psql[@]}" -c "update korva_pcp.parametro_balanca set porta_impressora_1 = '$printer' where estacao = 'PRODAUTO-DEMO'"

export ClientName=PRODAUTO-DEMO
export XDG_RUNTIME_DIR=${XDG_RUNTIME_DIR:-$out/xdg}
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
# The demo's stations show the line's statistics beside the grid (a choice each workstation keeps).
mkdir -p "$out/config/prodauto"
printf '[painelEstatisticas]\nvisivel=true\n' > "$out/config/prodauto/estacao.conf"
display=1
if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  display=0
  # An offscreen screen of a plant monitor's size, so the maximised window looks as it does there.
  printf '{"screens":[{"name":"demo","x":0,"y":0,"width":1600,"height":900,"logicalDpi":96,"dpr":1}]}' \
    > "$out/screen.json"
  export QT_QPA_PLATFORM="offscreen:configfile=$out/screen.json"
  echo "no display: each line runs offscreen; messages are printed and answered OK"
fi

# start_station LINE SECONDS: the launcher presses start on LINE; offscreen it stops after SECONDS.
start_station() {
  local args=(--db "$conninfo" --nonmodal --start "$1" --monitor --screenshot "$out/station-line$1.png")
  if [ $display = 0 ]; then args+=(--quit-after "$2" --auto-ok); fi
  XDG_CONFIG_HOME="$out/config" "$bin/prodauto-host" "${args[@]}" > "$out/host-line$1.log" 2>&1 &
  host=$!
}

wait_port() {
  for _ in $(seq 1 150); do
    (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0
    sleep 0.2
  done
  return 1
}

history() {
  echo "== the day's history of line $1 (newest first)"
  "${psql[@]}" -P pager=off -c "
    select pa.id_producao_automatica as registro, to_char(pa.data_criacao, 'HH24:MI:SS') as hora,
           pa.id_pre_etiqueta as serial, le.numero_caixa as numero, le.peso as peso_liquido,
           coalesce(pa.mensagem_erro, '') as mensagem
      from korva_pcp.producao_automatica pa
      left join korva_pcp.lote_entrada le on le.id_lote_entrada = pa.id_lote_entrada
     where pa.data_criacao >= current_date and pa.id_linha_producao = $1
     order by pa.id_producao_automatica desc"
  grep '^message:' "$out/host-line$1.log" | sed 's/^/   operator /' || true
}

line_torfresma() {
  echo "== line 1 ('Torfresma', the station listens on port 9101): box texts and the station's replies"
  start_station 1 25
  wait_port 9101 || echo "the station did not open port 9101 (see $out/host-line1.log)"
  "$bin/prodauto-sim-torfresma" --port 9101 --timeout 15000 --file "$here/torfresma-boxes.txt" || true
  wait $host || true
  history 1
}

# The export separation lots and the boxes in them, samples marked.
export_lots() {
  echo "== export separation lots (korva_pcp.lote_separacao) and their boxes"
  "${psql[@]}" -P pager=off -c "
    select l.id_lote_separacao as lote, to_char(l.data_lote, 'DD/MM/YYYY') as data, l.sequencia_lote as seq,
           pr.codigo_produto as produto,
           pkg_lote_separacao.etiqueta_lote(l.data_lote, pr.codigo_produto, l.sequencia_lote, d.formatacao_lote) as etiqueta,
           l.peso_produzido, l.peso_limite_lote as limite, l.total_amostras as amostras, l.situacao
      from korva_pcp.lote_separacao l
      join korva_ven.produto pr on pr.sequencial_produto = l.sequencial_produto
      left join lateral (
           select da.formatacao_lote
             from korva_pcp.pre_etiqueta pe
             join korva_pcp.item_tabela_pcp it on it.id_tabela_pcp = pe.id_tabela_pcp
                                             and it.sequencial_produto = l.sequencial_produto
             join korva_ven.ordem_venda ov on ov.id_ordem_venda = it.id_ordem_venda
             join korva_pec.destino_abate da on da.id_destino_abate = ov.id_destino_abate
            where pe.id_lote_separacao = l.id_lote_separacao
            limit 1) d on true
     order by l.id_lote_separacao"
  "${psql[@]}" -P pager=off -c "
    select pe.id_lote_separacao as lote, pe.sequencia_etiqueta as posicao, pe.id_pre_etiqueta as serial,
           pe.peso_liquido, pe.tara, pe.pecas,
           case when pe.amostra = 'S' then 'amostra' else '' end as amostra
      from korva_pcp.pre_etiqueta pe
     where pe.id_lote_separacao is not null
     order by pe.id_lote_separacao, pe.sequencia_etiqueta"
}

line_serial() {
  echo "== line 4 (code reader and scale on pseudo-terminals)"
  "$tools/demo-serial.sh" "$bin" "$conninfo" "$out"
  start_station 4 90
  "$tools/demo-serial.sh" --wait "$out" || true
  [ $display = 0 ] && sleep 2
  wait $host || true
  "$tools/demo-serial.sh" --stop "$out" || true
  history 4
  export_lots
}

# The 'Asuan' line runs secured, as a plant's PLC set up secure by default does: the conveyor offers
# only signed and encrypted endpoints, refuses anonymous sessions and trusts the station's certificate
# alone; the station trusts the conveyor's certificate and logs in with a user and password kept in its
# own settings file (mode 0600), [opc] of prodauto.conf.
line_asuan() {
  echo "== line 3 ('Asuan' over OPC UA, opc.tcp://127.0.0.1:9103, Basic256Sha256 SignAndEncrypt, user login)"
  local pki="$out/pki" conf="$out/prodauto.conf" password="$out/asuan-password"
  ( umask 077
    od -An -N12 -tx1 /dev/urandom | tr -d ' \n' > "$password"
    printf '[opc]\nsecurity_policy = Basic256Sha256\nsecurity_mode = SignAndEncrypt\nuser_name = operador\n' > "$conf"
    printf 'password = %s\npki_dir = %s\n' "$(cat "$password")" "$pki" >> "$conf" )
  "$bin/prodauto-opc" --pki "$pki" own --export "$out/station.der" > /dev/null
  "$tools/opcua-sim/demo-asuan.sh" --secure --user operador --password-file "$password" \
    --trust-client "$out/station.der" --pki "$out/asuan-pki" > "$out/asuan-sim.log" 2>&1 < /dev/null &
  local sim=$!
  for _ in $(seq 1 300); do grep -q listening "$out/asuan-sim.log" 2>/dev/null && break; sleep 0.2; done
  # The demo's administrator trusts its own conveyor's certificate.
  "$bin/prodauto-opc" --pki "$pki" add "$(sed -n 's/^certificate //p' "$out/asuan-sim.log")" > /dev/null
  export PRODAUTO_CONFIG="$conf"
  start_station 3 30
  unset PRODAUTO_CONFIG
  wait $host || true
  kill $sim 2>/dev/null || true
  wait $sim 2>/dev/null || true
  grep -E 'session|box|load' "$out/asuan-sim.log" | head -20 | sed 's/^/   conveyor: /' || true
  history 3
}

# The day's shift report of every line: its summary here, the PDF beside the screenshots.
shift_report() {
  echo "== the day's shift report, every line (prodauto-report)"
  "$bin/prodauto-report" --db "$conninfo" --line TODAS --date "$(date +%F)" --pdf "$out/relatorio-turno.pdf" \
    | sed 's/^/   /' || echo "   the shift report was not written"
}

for l in ${DEMO_LINES:-1 4 3}; do
  case $l in
    1) line_torfresma ;;
    4) line_serial ;;
    3) line_asuan ;;
    *) echo "no demo for line $l" ;;
  esac
  echo
done

shift_report
echo
echo "== labels printed: $(grep -c '\^XA' "$labels" 2>/dev/null || echo 0), in $labels"
echo "== window screenshots (the monitor log is at their bottom): $(ls "$out"/station-*.png 2>/dev/null | tr '\n' ' ')"
echo "== launcher output: $out/host-line*.log"
exit 0
