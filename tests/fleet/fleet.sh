# A fleet of simulated TKC Linux hosts on this machine, for the rollout test and its benchmark
# (sourced, POSIX sh). Each host is a network namespace on one bridge, with its own mount
# namespace and an sshd (tests/fleet/host.sh); the controller, which runs ansible-playbook,
# is the namespace that holds the bridge (at most 1000 hosts: a bridge takes 1024 ports).
# Addresses exist inside these namespaces only (198.18.0.0/16, set aside for network tests;
# the first 240 hosts in 198.18.0.0/24), and no namespace has a default route: nothing
# leaves the machine. The keys, the known hosts and every host's state are the fleet's own, in
# its folder.
#
#   fleet_init DIR             an empty fleet in DIR (made by the caller, empty)
#   fleet_add_host NAME PROFILE   a host (PROFILE: see host.sh), started at once
#   fleet_wait                 waits until every host's sshd listens; writes the inventory
#                              (every host in the group fleet, in the order they were added)
#   fleet_play ARG...          ansible-playbook ARG... on the controller, over ssh
#   fleet_enter NAME CMD...    CMD in the host's namespaces (its view of the file systems)
#   fleet_stop_host NAME       stops the host's sshd: its address is there, ssh is refused
#   fleet_down                 stops every process of the fleet, deletes its namespaces
# The caller calls fleet_down from its exit trap; it is safe at any point after fleet_init.

fleet_here=${fleet_here:-$(cd "$(dirname "$0")" && pwd -P)}
fleet_net=198.18

fleet_fail() {
    echo "fleet: $*" >&2
    exit 1
}

fleet_init() {
    fleet_dir=$1
    for tool in ip unshare nsenter ssh ssh-keygen /usr/sbin/sshd ansible-playbook timeout; do
        command -v "$tool" >/dev/null 2>&1 || fleet_fail "$tool is not installed"
    done
    # Namespace names carry a checksum of the fleet's whole path, so two fleets (two runs, or a
    # test beside a benchmark) never meet.
    fleet_id=$(printf '%s' "$fleet_dir" | cksum | cut -d ' ' -f 1) ||
        fleet_fail "cannot name the fleet's namespaces"
    [ -n "$fleet_id" ] || fleet_fail "cannot name the fleet's namespaces"
    fleet_ctl=fleet-$fleet_id-ctl
    fleet_count=0
    mkdir -p "$fleet_dir/ssh" "$fleet_dir/hosts" "$fleet_dir/home" "$fleet_dir/ansible/tmp" \
        "$fleet_dir/ansible/cp" "$fleet_dir/logs"
    chmod 700 "$fleet_dir"
    : >"$fleet_dir/netns"
    : >"$fleet_dir/pids"
    : >"$fleet_dir/hosts.list"
    : >"$fleet_dir/ssh/known_hosts"
    ssh-keygen -q -t ed25519 -N '' -C fleet-controller -f "$fleet_dir/ssh/client_key"

    echo "$fleet_ctl" >>"$fleet_dir/netns"
    ip netns add "$fleet_ctl"
    ip -n "$fleet_ctl" link set lo up
    ip -n "$fleet_ctl" link add br0 type bridge
    ip -n "$fleet_ctl" addr add "$fleet_net.0.1/16" dev br0
    ip -n "$fleet_ctl" link set br0 up

    # The ssh settings that the role ships with (its keep-alives, ControlPersist), and the
    # fleet's own keys and known hosts.
    shipped_ssh_args=$(sed -n 's/^ssh_args *= *//p' "$fleet_here/../../deploy/ansible/ansible.cfg")
    [ -n "$shipped_ssh_args" ] || fleet_fail "deploy/ansible/ansible.cfg has no ssh_args"
    cat >"$fleet_dir/ansible.cfg" <<EOF
[defaults]
inventory = $fleet_dir/inventory
forks = 10
host_key_checking = True
local_tmp = $fleet_dir/ansible/tmp
retry_files_enabled = False
interpreter_python = /usr/bin/python3
timeout = 30

[ssh_connection]
pipelining = True
control_path_dir = $fleet_dir/ansible/cp
ssh_args = -F none $shipped_ssh_args -o BatchMode=yes -o StrictHostKeyChecking=yes -o UserKnownHostsFile=$fleet_dir/ssh/known_hosts -o GlobalKnownHostsFile=/dev/null
EOF
}

fleet_add_host() {
    name=$1
    profile=$2
    fleet_count=$((fleet_count + 1))
    [ "$fleet_count" -le 1000 ] || fleet_fail "at most 1000 hosts"
    address=$fleet_net.$(((fleet_count - 1) / 240)).$(((fleet_count - 1) % 240 + 11))
    ns=fleet-$fleet_id-$fleet_count
    state=$fleet_dir/hosts/$name
    mkdir -p "$state"

    echo "$ns" >>"$fleet_dir/netns"
    ip netns add "$ns"
    ip -n "$ns" link set lo up
    ip -n "$fleet_ctl" link add "port$fleet_count" type veth peer name eth0 netns "$ns"
    ip -n "$fleet_ctl" link set "port$fleet_count" master br0 up
    ip -n "$ns" addr add "$address/16" dev eth0
    ip -n "$ns" link set eth0 up

    ssh-keygen -q -t ed25519 -N '' -C "$name" -f "$state/host_key"
    printf '%s %s\n' "$address" "$(cut -d' ' -f1,2 "$state/host_key.pub")" \
        >>"$fleet_dir/ssh/known_hosts"

    ip netns exec "$ns" sh "$fleet_here/host.sh" "$state" "$name" "$profile" \
        "$state/host_key" "$fleet_dir/ssh/client_key.pub" \
        </dev/null >"$state/sshd.log" 2>&1 &
    pid=$!
    echo "$pid" >>"$fleet_dir/pids"
    printf '%s %s %s %s %s\n' "$name" "$profile" "$address" "$ns" "$pid" >>"$fleet_dir/hosts.list"
}

# The pid of host $1's sshd (the process that entered its namespaces).
fleet_pid() {
    awk -v name="$1" '$1 == name { print $5 }' "$fleet_dir/hosts.list"
}

fleet_wait() {
    {
        printf '[fleet]\n'
        while read -r name profile address ns pid; do
            printf '%s ansible_host=%s fleet_profile=%s\n' "$name" "$address" "$profile"
        done <"$fleet_dir/hosts.list"
        printf '\n[all:vars]\nansible_user=root\n'
        printf 'ansible_ssh_private_key_file=%s\n' "$fleet_dir/ssh/client_key"
        printf 'ansible_python_interpreter=/usr/bin/python3\n'
    } >"$fleet_dir/inventory"
    # Every sshd listens within 60 s (a minute more for every 100 hosts beyond 100), all hosts
    # together; each pass asks only the hosts still waiting.
    cp "$fleet_dir/hosts.list" "$fleet_dir/waiting"
    tries=0
    while :; do
        : >"$fleet_dir/waiting.next"
        while read -r name profile address ns pid; do
            if ! kill -0 "$pid" 2>/dev/null; then
                cat "$fleet_dir/hosts/$name/sshd.log" >&2
                fleet_fail "host $name ended while starting"
            fi
            if ! ip netns exec "$ns" ss -Htln 'sport = :22' | grep -q .; then
                echo "$name $profile $address $ns $pid" >>"$fleet_dir/waiting.next"
            fi
        done <"$fleet_dir/waiting"
        mv "$fleet_dir/waiting.next" "$fleet_dir/waiting"
        [ -s "$fleet_dir/waiting" ] || return 0
        tries=$((tries + 1))
        [ "$tries" -le $((600 * (fleet_count > 100 ? fleet_count / 100 : 1))) ] ||
            fleet_fail "no sshd listening after $tries tries on: $(cut -d ' ' -f 1 "$fleet_dir/waiting" | tr '\n' ' ')"
        sleep 0.1
    done
}

fleet_play() {
    # Everything ansible and ssh keep goes to the fleet's folder; a play ends within 15 min.
    # It runs in the background so that a signal reaches the caller's trap at once (which
    # stops the play with the rest of the controller's namespace).
    ip netns exec "$fleet_ctl" env HOME="$fleet_dir/home" TMPDIR="$fleet_dir/ansible/tmp" \
        ANSIBLE_CONFIG="$fleet_dir/ansible.cfg" ANSIBLE_HOME="$fleet_dir/ansible" \
        ANSIBLE_NOCOLOR=1 ANSIBLE_FORCE_COLOR=0 \
        timeout 900 ansible-playbook "$@" </dev/null &
    wait "$!"
}

fleet_enter() {
    name=$1
    shift
    pid=$(fleet_pid "$name")
    [ -n "$pid" ] || fleet_fail "no host $name"
    nsenter -t "$pid" -m -u -n -- "$@"
}

fleet_stop_host() {
    pid=$(fleet_pid "$1")
    [ -n "$pid" ] || fleet_fail "no host $1"
    kill "$pid"
    wait "$pid" 2>/dev/null || :
}

fleet_down() {
    [ -n "${fleet_dir:-}" ] && [ -f "$fleet_dir/netns" ] || return 0
    # The hosts' sshds, then whatever else runs in the fleet's namespaces (ssh sessions, the
    # controller's ssh masters): by their ids, and only those.
    pids=$(cat "$fleet_dir/pids")
    while read -r ns; do
        pids="$pids $(ip netns pids "$ns" 2>/dev/null)"
    done <"$fleet_dir/netns"
    # shellcheck disable=SC2086
    [ -z "${pids## }" ] || kill $pids 2>/dev/null || :
    tries=0
    while :; do
        alive=
        for pid in $pids; do
            if kill -0 "$pid" 2>/dev/null; then
                alive="$alive $pid"
            fi
        done
        [ -n "$alive" ] || break
        tries=$((tries + 1))
        if [ "$tries" -gt 50 ]; then
            # shellcheck disable=SC2086
            kill -KILL $alive 2>/dev/null || :
            break
        fi
        sleep 0.1
    done
    for pid in $pids; do
        wait "$pid" 2>/dev/null || :
    done
    # The mounts of every host lie in its own mount namespace, gone with its last process;
    # deleting a network namespace deletes its links.
    while read -r ns; do
        ip netns del "$ns" 2>/dev/null || :
    done <"$fleet_dir/netns"
    : >"$fleet_dir/netns"
    : >"$fleet_dir/pids"
}
