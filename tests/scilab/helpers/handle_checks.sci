// Checks of reads through a sound file handle, shared by the tests of
// headered and headerless files.

// Reads the file through one handle in 30 blocks, each after a move of the
// position (none, back into the last block, anywhere, forward), and checks
// every block against the whole read in its type; then what remains, read
// with [] and with %inf. A headerless file is read with the layout `o`,
// given as the optional third argument, both whole and through the handle.
function check_blocks_against_whole_read(f, context, varargin)
    types = ["double" "int16" "int32"];
    if size(varargin) > 0 then
        o = varargin(1);
        whole = list(sfread(f, [], "double", o), sfread(f, [], "int16", o), sfread(f, [], "int32", o));
        h = sfopen(f, "r", o);
    else
        whole = list(sfread(f), sfread(f, [], "int16"), sfread(f, [], "int32"));
        h = sfopen(f);
    end
    n = size(whole(1), 1);
    position = 1;
    last = 0;
    for step = 1:30
        move = grand(1, 1, "uin", 0, 3);
        if move == 1 & last > 1 then
            position = position - grand(1, 1, "uin", 1, last - 1);
        elseif move == 2 then
            position = grand(1, 1, "uin", 1, n + 1);
        elseif move == 3 then
            position = min(n + 1, position + grand(1, 1, "uin", 0, 9000));
        end
        if move > 0 then
            sfseek(h, position);
        end
        assert_checkequal(sftell(h), position);
        t = grand(1, 1, "uin", 1, 3);
        wanted = grand(1, 1, "uin", 1, 12000);
        y = sfread(h, wanted, types(t));
        rows = min(wanted, n - position + 1);
        if rows == 0 then
            expected = [];
        else
            expected = whole(t)(position:position + rows - 1, :);
        end
        if ~and(size(y) == size(expected)) | ~and(y == expected) then
            error(msprintf("%s: step %d, %d %s frames from frame %d differ from the whole read", context, step, wanted, types(t), position));
        end
        position = position + rows;
        last = rows;
    end
    // What remains, in each type, and nothing past the end.
    sfseek(h, 1);
    assert_checkequal(sfread(h), whole(1));
    sfseek(h, max(1, n - 99));
    assert_checkequal(sfread(h, [], "int32"), whole(3)(max(1, n - 99):n, :));
    sfseek(h, max(1, n - 999));
    assert_checkequal(sfread(h, %inf, "int16"), whole(2)(max(1, n - 999):n, :));
    assert_checkequal(sfread(h, 10), []);
    assert_checkequal(sfread(h, %inf), []);
    assert_checkequal(sftell(h), n + 1);
    sfclose(h);
endfunction
