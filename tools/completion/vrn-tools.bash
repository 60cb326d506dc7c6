# Bash completion for the vrnuser tools: vrn-dryrun, vrn-inspect,
# vrn-monitor, vrn-pipe, vrn-profile and vrn-store. One script for all six,
# installed under each tool's name, so that bash-completion loads it for
# whichever comes first; each tool's words are in _vrn_tool_words.

# Sets commands, options, valued (the options that take a value) and files
# (whether operands are files) for tool $1.
_vrn_tool_words() {
  commands='' options='' valued='' files=''
  case $1 in
    vrn-dryrun) options='--trace' files=1 ;;
    vrn-inspect) options='--json --all --desktop --wait' valued='--desktop --wait' ;;
    vrn-monitor) options='--ring --user --count --json' valued='--ring --user --count' ;;
    vrn-pipe) commands='serve send' options='--count' valued='--count' ;;
    vrn-profile)
      commands='list get set delete'
      options='--file --as --json --raw' valued='--file --as'
      ;;
    vrn-store)
      commands='get put del dump load copy'
      options='--raw --format --json' valued='--format' files=1
      ;;
  esac
  options+=' -h --help -V --version'
}

# The values of option $2 of tool $1 that begin with $3.
_vrn_option_values() {
  case $1:$2 in
    vrn-store:--format) COMPREPLY=($(compgen -W 'text db' -- "$3")) ;;
    vrn-profile:--as) COMPREPLY=($(compgen -W 'string long uni hex' -- "$3")) ;;
    vrn-profile:--file | vrn-inspect:--desktop) COMPREPLY=($(compgen -f -- "$3")) ;;
    *) COMPREPLY=() ;;  # a number
  esac
}

_vrn_complete() {
  local tool=${1##*/} cur=${COMP_WORDS[COMP_CWORD]}
  local commands options valued files
  _vrn_tool_words "$tool"
  COMPREPLY=()
  # "--name=VALUE" comes as three words, bash splitting at the "=".
  local option=''
  if ((COMP_CWORD >= 2)) && [[ $cur == = ]]; then
    option=${COMP_WORDS[COMP_CWORD - 1]} cur=''
  elif ((COMP_CWORD >= 3)) && [[ ${COMP_WORDS[COMP_CWORD - 1]} == = ]]; then
    option=${COMP_WORDS[COMP_CWORD - 2]}
  elif ((COMP_CWORD >= 2)); then
    option=${COMP_WORDS[COMP_CWORD - 1]}
  fi
  if [[ -n $option && " $valued " == *" $option "* ]]; then
    _vrn_option_values "$tool" "$option" "$cur"
    return
  fi
  if [[ $cur == -?* ]]; then
    COMPREPLY=($(compgen -W "$options" -- "$cur"))
    return
  fi
  # The first word that is neither an option nor an option's value is the
  # command.
  local i word command='' ended=''
  for ((i = 1; i < COMP_CWORD; i++)); do
    word=${COMP_WORDS[i]}
    if [[ -z $ended && $word == -- ]]; then
      ended=1
    elif [[ -z $ended && $word == -?* ]]; then
      if [[ " $valued " == *" $word "* ]]; then
        [[ ${COMP_WORDS[i + 1]} == = ]] && ((i++))
        ((i++))
      fi
    else
      command=$word
      break
    fi
  done
  if [[ -n $commands && -z $command ]]; then
    COMPREPLY=($(compgen -W "$commands" -- "$cur"))
  elif [[ -n $files ]]; then
    COMPREPLY=($(compgen -f -- "$cur"))
  fi
}

complete -o filenames -F _vrn_complete vrn-dryrun vrn-inspect vrn-monitor vrn-pipe vrn-profile \
  vrn-store
