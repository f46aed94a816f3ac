% Runs the test blocks of one file against the plug-ins of a folder:
%   octave-cli runner.m PLUGIN_DIR TEST_FILE
args = cellfun(@make_absolute_filename, argv(), "UniformOutput", false);
addpath(args{1});
addpath(fileparts(args{2}));
% a folder of our own, so that nothing left in the shared temporary folder
% can shadow a function
work = tempname();
mkdir(work);
cd(work);
[n, nmax] = test(args{2}, "quiet", stdout);
cd(tempdir());
confirm_recursive_rmdir(false);
rmdir(work, "s");
printf("%d passed, %d failed\n", n, nmax - n);
if nmax > 0 && n == nmax
  exit(0);
else
  exit(1);
end
