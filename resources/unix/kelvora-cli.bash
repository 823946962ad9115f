# bash completion for kelvora-cli
_kelvora_cli() {
  local cur prev words cword
  _init_completion || return
  local commands="probe cut convert reverse merge segment title pad-audio photo-add photo-remove detect video-add video-remove"
  if [[ $cword -eq 1 ]]; then
    COMPREPLY=($(compgen -W "$commands --help --version --verbose" -- "$cur"))
    return
  fi
  local opts=""
  case "${words[1]}" in
    cut) opts="--start --end" ;;
    convert) opts="--speed" ;;
    segment) opts="--range --output-dir" ;;
    title) opts="--picture --at --duration" ;;
    photo-add) opts="--design --output-dir --name --strip-metadata --json --files-from --shard-count --shard-index --results" ;;
    photo-remove) opts="--rect --stroke --mask --method --deblend --output-dir --strip-metadata --json --files-from --shard-count --shard-index --results" ;;
    video-add) opts="--design --start --end --keep-outside --quality --output-dir --name --json --files-from --shard-count --shard-index --results" ;;
    video-remove) opts="--rect --deblend --start --end --keep-outside --quality --output-dir --json --files-from --shard-count --shard-index --results" ;;
  esac
  case "$prev" in
    --output-dir) _filedir -d; return ;;
    --files-from | --results) _filedir; return ;;
    --method) COMPREPLY=($(compgen -W "fine telea" -- "$cur")); return ;;
    --design) _filedir json; return ;;
    --mask | --picture) _filedir; return ;;
    --start | --end | --at | --duration | --speed | --range | --rect | --stroke | --shard-count | --shard-index) return ;;
  esac
  if [[ "$cur" == -* ]]; then
    COMPREPLY=($(compgen -W "$opts --verbose --help" -- "$cur"))
  else
    _filedir
  fi
}
complete -F _kelvora_cli kelvora-cli
