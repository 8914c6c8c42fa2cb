% Times Octave's audioread and audiowrite on the benchmark's files, in this one
% process, or measures the peak memory of one read. Takes the same
% environment as measure.sce and prints the same RESULT and MEMORY lines.
1;

function kib = status_kib(field)
  status = fileread('/proc/self/status');
  kib = str2double(regexp(status, ['(?m)^' field ':\s*(\d+)'], 'tokens', 'once'){1});
end

% The warm-up runs once, untimed; every repetition starts without the output file.
function seconds = median_seconds(work, cleanup, reps)
  work();
  cleanup();
  times = zeros(reps, 1);
  for i = 1:reps
    start = tic();
    work();
    times(i) = toc(start);
    cleanup();
  end
  seconds = median(times);
end

function remove_if_there(path)
  if exist(path, 'file')
    delete(path);
  end
end

data = getenv('SONATIL_BENCH_DATA');
reps = str2double(getenv('SONATIL_BENCH_REPS'));
if isnan(reps)
  reps = 7;
end
memory_case = getenv('SONATIL_BENCH_MEMORY');

if ~isempty(memory_case)
  % Peak resident memory above what the process held just before the read;
  % writing 5 to clear_refs resets VmHWM.
  [~, name] = strtok(memory_case);
  name = strtrim(name);
  [~, key] = fileparts(name);
  fd = fopen('/proc/self/clear_refs', 'w');
  fprintf(fd, '5');
  fclose(fd);
  before = status_kib('VmRSS');
  y = audioread(fullfile(data, name));
  peak = status_kib('VmHWM');
  printf('MEMORY octave %s %.0f %.0f\n', key, (peak - before) * 1024, numel(y) * 8);
else
  cases = strsplit(strtrim(getenv('SONATIL_BENCH_FILES')), ' ');
  for i = 1:numel(cases)
    parts = strsplit(cases{i}, ':');
    name = parts{1};
    format = parts{2};
    [~, key] = fileparts(name);
    path = fullfile(data, name);
    out = fullfile(data, ['out-octave-' name]);

    seconds = median_seconds(@() audioread(path), @() [], reps);
    printf('RESULT octave read %s %.6f %d\n', key, seconds, reps);

    bits = struct('wav_int16', 16, 'flac_int16', 16, 'wav_float', 32);
    field = strrep(format, '-', '_');
    if ~isfield(bits, field)
      % audiowrite turns 24 bits into 32-bit integer samples here.
      printf('SKIP octave write %s: audiowrite cannot write %s\n', key, format);
      continue;
    end
    [y, rate] = audioread(path);
    seconds = median_seconds(@() audiowrite(out, y, rate, 'BitsPerSample', bits.(field)), ...
                             @() remove_if_there(out), reps);
    printf('RESULT octave write %s %.6f %d\n', key, seconds, reps);
  end
end
