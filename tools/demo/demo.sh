#!/usr/bin/env bash
# The station on its built-in demo (./run demo calls this):  demo.sh BIN_DIR CONNINFO RUN_ROOT
# Opens the station on the demo's 'Torfresma' line, lets the controller simulator send a mix of good
# boxes and boxes that fail with different codes, then prints the day's history and where the
# labels and the screenshot are. With a display the window stays open until you close it.
set -euo pipefail
bin=$1 conninfo=$2 runroot=$3
here=$(cd "$(dirname "$0")" && pwd)
out="$runroot/demo-run"
mkdir -p "$out"
labels="$out/etiquetas.zpl"
rm -f "$labels" "$out/station.png"
psql=(psql -X -q -v ON_ERROR_STOP=1 "$conninfo")

# The demo's label printer is a file under the run folder.
"${psql[@]}" -c "update korva_pcp.parametro_balanca set porta_impressora_1 = '$labels' where estacao = 'PRODAUTO-DEMO'"

export ClientName=PRODAUTO-DEMO
args=(--db "$conninfo" --nonmodal --start 1 --monitor --screenshot "$out/station.png")
if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  # An offscreen screen of a plant monitor's size, so the maximised window looks as it does there.
  printf '{"screens":[{"name":"demo","x":0,"y":0,"width":1600,"height":900,"logicalDpi":96,"dpr":1}]}' \
    > "$out/screen.json"
  export QT_QPA_PLATFORM="offscreen:configfile=$out/screen.json"
  args+=(--quit-after "${DEMO_SECONDS:-20}")
  echo "no display: the station runs offscreen for ${DEMO_SECONDS:-20} s"
fi

"$bin/prodauto-host" "${args[@]}" > "$out/host.log" 2>&1 &
host=$!
trap 'kill $host 2>/dev/null || true' EXIT

# The station's server accepts once the operator (here: --start) pressed start.
for _ in $(seq 1 100); do
  (exec 3<>/dev/tcp/127.0.0.1/9101) 2>/dev/null && break
  sleep 0.2
done
echo "== controller ('Torfresma', port 9101): box texts and the station's replies"
"$bin/prodauto-sim-torfresma" --port 9101 --timeout 10000 --file "$here/torfresma-boxes.txt" || true

wait $host || true
trap - EXIT

echo
echo "== the day's history (newest first)"
"${psql[@]}" -P pager=off -c "
  select pa.id_producao_automatica as registro, to_char(pa.data_criacao, 'HH24:MI:SS') as hora,
         pa.id_pre_etiqueta as serial, le.numero_caixa as numero, le.peso as peso_liquido,
         coalesce(pa.mensagem_erro, '') as mensagem
    from korva_pcp.producao_automatica pa
    left join korva_pcp.lote_entrada le on le.id_lote_entrada = pa.id_lote_entrada
   where pa.data_criacao >= current_date and pa.id_linha_producao = 1
   order by pa.id_producao_automatica desc"

echo "== labels printed: $(grep -c '\^XA' "$labels" 2>/dev/null || echo 0) in $labels"
echo "== the launcher's output: $out/host.log (the monitor log is in the window and its screenshot)"
[ -f "$out/station.png" ] && echo "== window screenshot: $out/station.png"
exit 0
