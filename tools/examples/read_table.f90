! Reads a cutoff table and prints, per multipole, the number of open and
! closed pairs and the first cutoff point of each side.  The table's records
! are those of an unformatted sequential file (a 4-byte length word, the
! value, the length word again), one value per record.
!   gfortran -ffp-contract=off -o read_table read_table.f90 && ./read_table FILE
program read_table
  use, intrinsic :: iso_fortran_env, only: int32, real64
  implicit none
  integer(int32) :: ltop, nintbeta, nlvalues, nbeta, nclosed, l, i, j, K, n
  integer(int32), allocatable :: lvalues(:)
  real(real64) :: betamax, betamin, nperfold, beta, x, D
  character(len=4096) :: path
  character(len=*), parameter :: pair = '(a,sp,i0,ss,4(a,es24.16e3))'

  call get_command_argument(1, path)
  open (9, file=trim(path), form='unformatted', access='sequential', status='old', action='read')
  read (9) ltop
  read (9) betamax
  read (9) betamin
  read (9) nperfold
  read (9) nintbeta
  read (9) nlvalues
  allocate (lvalues(nlvalues))
  do j = 1, nlvalues
    read (9) lvalues(j)
  end do

  ! Counts and betas are not stored: the writer's formulas, truncating
  ! toward zero.  An empty grid (betamax of 0 or less) means no pairs at all.
  nbeta = 0
  if (betamax > 0) then
    if (nperfold*log(betamax/betamin) >= 1) nbeta = int(nperfold*log(betamax/betamin))
  end if
  write (*, '(i0,a,i0)') nlvalues, ' multipoles, nbeta ', nbeta

  do j = 1, nlvalues
    l = lvalues(j)
    nclosed = 0
    if (nbeta >= 1) nclosed = max(0, nbeta + nintbeta - &
        int(nperfold*log(real(l + nintbeta + 1, real64)/betamin) + 1.0_real64))
    write (*, '(a,i0,a,i0,a,i0)') 'l=', l, ' open=', nbeta, ' closed=', nclosed
    do K = -1, 1, 2
      n = merge(nbeta, nclosed, K < 0)
      do i = 1, n
        read (9) x
        read (9) D
        if (i > 1) cycle
        if (K < 0) then                      ! the grid, ascending
          beta = exp(real(i - 1, real64)/nperfold)*betamin
        else if (i <= nclosed - nintbeta) then  ! grid points above l + nintbeta + 1, descending
          beta = aint(exp(real(nbeta - i, real64)/nperfold)*betamin)
        else                                 ! then l + nintbeta ... l + 1
          beta = real(l + nclosed - i + 1, real64)
        end if
        write (*, pair) '  K=', K, ' beta=', beta, ' x=', x, ' D=', D, ' r=', exp(x)/beta
      end do
    end do
  end do
  close (9)
end program read_table
