#!/usr/bin/env bash
# Machines simulated on this one for parsum-mpi: N network namespaces on a
# bridge, each rank in its own, Open MPI over TCP between them, and its
# launcher reaching a namespace through `ip netns exec` instead of ssh.
# Optionally every host's link is delayed by vde wirefilter. Needs root
# (ip netns), iproute2, and for a delay vde-switch and vde-wirefilter.
#
#   tools/mpi-netns.sh up N [DELAY_MS]   make hosts 1..N (10.77.0.1..N)
#   tools/mpi-netns.sh run N -- ARGS     mpirun over them: ARGS are the
#                                        program and its options
#   tools/mpi-netns.sh ping N            round trip from host 1 to host N
#   tools/mpi-netns.sh down              remove everything up made
#
# Layout. A namespace PREFIX-sw holds the bridge and everything of the
# links; host i is namespace PREFIX-hI with eth0 = 10.77.0.I/24, one end of
# a veth pair whose other end is in PREFIX-sw. Without a delay that end is
# on the bridge. With one it is on a bridge of its own with tap A_I, a
# vde_switch hub serves A_I, and a wirefilter joins the hub to tap B_I on
# the main bridge: every frame crosses the wirefilter, which delays both
# directions by DELAY_MS, so a message between two hosts takes
# 2 x DELAY_MS one way (its sender's link and its receiver's) and a round
# trip 4 x DELAY_MS. Nothing is routed to or from the machine's own
# network: the traffic stays between these namespaces.
#
# mpirun runs inside host 1, where the hostfile's 10.77.0.1 is local; the
# others get their orted through the agent, which maps 10.77.0.I to
# namespace PREFIX-hI. All namespaces share the host name, so the hostfile
# names hosts by address.
set -euo pipefail

prefix="${PARSUM_NETNS_PREFIX:-p24}"
state="/run/${prefix}-mpi-netns"
sw="${prefix}-sw"
net=10.77.0

host_ns() { echo "${prefix}-h$1"; }

up() {
  local n="$1" delay="${2:-0}"
  [ -e "$state" ] && { echo "mpi-netns: already up ($state); run down first" >&2; exit 1; }
  mkdir -p "$state"
  echo "$n" >"$state/hosts"
  echo "$delay" >"$state/delay"
  ip netns add "$sw"
  ip -n "$sw" link set lo up
  ip -n "$sw" link add br0 type bridge
  ip -n "$sw" link set br0 up
  local i
  for i in $(seq 1 "$n"); do
    local ns
    ns="$(host_ns "$i")"
    ip netns add "$ns"
    ip -n "$ns" link set lo up
    ip -n "$sw" link add "v$i" type veth peer name eth0 netns "$ns"
    ip -n "$ns" addr add "$net.$i/24" dev eth0
    ip -n "$ns" link set eth0 up
    if [ "$delay" = 0 ]; then
      ip -n "$sw" link set "v$i" master br0
    else
      # v_I and tap A_I on bridge brI; hub on A_I; wirefilter hub <-> B_I;
      # B_I on the main bridge.
      ip -n "$sw" link add "br$i" type bridge
      ip -n "$sw" tuntap add "a$i" mode tap
      ip -n "$sw" tuntap add "b$i" mode tap
      ip -n "$sw" link set "v$i" master "br$i"
      ip -n "$sw" link set "a$i" master "br$i"
      ip -n "$sw" link set "b$i" master br0
      local l
      for l in "br$i" "a$i" "b$i"; do ip -n "$sw" link set "$l" up; done
      local dir="$state/vde$i"
      ip netns exec "$sw" vde_switch --daemon --hub --tap "a$i" --sock "$dir" \
        --pidfile "$state/vde$i.pid" </dev/null >"$state/vde$i.log" 2>&1
      # wirefilter reads its stdin; `sleep infinity` keeps it open. dpipe
      # is not used: it damages frames.
      ip netns exec "$sw" setsid -f sh -c \
        "echo \$\$ >'$state/wf$i.pid'; sleep infinity | exec wirefilter -v '$dir:tap://b$i' -d $delay" \
        </dev/null >"$state/wf$i.log" 2>&1
    fi
    ip -n "$sw" link set "v$i" up
  done
  # Static neighbours: no ARP round trips inside a timed step.
  for i in $(seq 1 "$n"); do
    local j mac
    for j in $(seq 1 "$n"); do
      [ "$i" = "$j" ] && continue
      mac="$(ip -n "$(host_ns "$j")" -o link show eth0 | grep -o 'link/ether [0-9a-f:]*' | cut -d' ' -f2)"
      ip -n "$(host_ns "$i")" neigh replace "$net.$j" lladdr "$mac" dev eth0 nud permanent
    done
  done
  # The agent Open MPI calls instead of ssh: agent HOST COMMAND...
  cat >"$state/agent" <<EOF
#!/bin/sh
host="\$1"; shift
exec ip netns exec "${prefix}-h\${host##*.}" sh -c "\$*"
EOF
  chmod +x "$state/agent"
  : >"$state/hostfile"
  for i in $(seq 1 "$n"); do echo "$net.$i slots=1" >>"$state/hostfile"; done
  echo "mpi-netns: $n hosts up, link delay ${delay} ms; state in $state"
}

run() {
  local n="$1"
  shift
  [ "${1:-}" = "--" ] && shift
  # btl tcp,self: no shared memory between ranks, TCP over eth0 alone.
  # osc pt2pt: the one-sided component that works over it (MPI_Win_allocate
  # otherwise fails with MPI_ERR_WIN: the RDMA one finds no RDMA transport).
  ip netns exec "$(host_ns 1)" env OMPI_ALLOW_RUN_AS_ROOT=1 \
    OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1 \
    mpirun -q -np "$n" --hostfile "$state/hostfile" \
    --mca plm_rsh_agent "$state/agent" --mca plm_rsh_no_tree_spawn 1 \
    --mca btl tcp,self --mca btl_tcp_if_include "$net.0/24" --mca osc pt2pt \
    --mca oob tcp --mca oob_tcp_if_include "$net.0/24" \
    --bind-to none "$@"
}

ping_hosts() {
  ip netns exec "$(host_ns 1)" ping -c 5 -i 0.2 "$net.$1"
}

down() {
  local f
  for f in "$state"/wf*.pid "$state"/vde*.pid; do
    [ -e "$f" ] || continue
    local pid
    pid="$(cat "$f")"
    # wf*.pid is the shell's pid, now wirefilter's (exec); its sleep is in
    # the same process group, which setsid made.
    if [[ "$f" == */wf*.pid ]]; then kill -- "-$pid" 2>/dev/null || true; fi
    kill "$pid" 2>/dev/null || true
  done
  local ns
  for ns in $(ip netns list | awk '{ print $1 }' | grep -E "^${prefix}-(h[0-9]+|sw)$" || true); do
    ip netns del "$ns"
  done
  rm -rf "$state"
  echo "mpi-netns: down"
}

case "${1:-}" in
  up) up "${2:?hosts}" "${3:-0}" ;;
  run) shift; run "$@" ;;
  ping) ping_hosts "${2:?host}" ;;
  down) down ;;
  *) sed -n '2,16p' "$0" >&2; exit 2 ;;
esac
