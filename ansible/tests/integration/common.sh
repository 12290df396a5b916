# shellcheck shell=bash
# Shared by the fleet tests: an Ansible that keeps everything it writes in one directory, and
# the collection built and installed the way a user installs it.

# fleet_ansible_env STATE_DIR: Ansible's own files under STATE_DIR, no colours, no retry files,
# no configuration file picked up from the working directory.
fleet_ansible_env() {
  export ANSIBLE_HOME=$1/ansible
  export ANSIBLE_LOCAL_TEMP=$1/ansible/tmp
  export ANSIBLE_REMOTE_TEMP=$1/ansible/remote-tmp
  export ANSIBLE_CONFIG=$1/ansible.cfg
  export ANSIBLE_NOCOLOR=1
  export ANSIBLE_RETRY_FILES_ENABLED=0
  export ANSIBLE_SSH_CONTROL_PATH_DIR=$1/ansible/cp
  export ANSIBLE_COLLECTIONS_PATH=$1/collections
  export ANSIBLE_PYTHON_INTERPRETER=/usr/bin/python3
  mkdir -p "$1/ansible/tmp" "$1/ansible/cp" "$1/collections"
  : >"$1/ansible.cfg"
}

# fleet_install_collection SOURCE_DIR STATE_DIR: `ansible-galaxy collection build` and install.
fleet_install_collection() {
  ansible-galaxy collection build --force --output-path "$2" "$1/ansible" >"$2/galaxy-build.log" &&
    ansible-galaxy collection install --offline --force -p "$2/collections" \
      "$2"/tovrik-quellon-*.tar.gz >"$2/galaxy-install.log"
}
