! libvantrel for Fortran: the C interface of vantrel.h as iso_c_binding
! interface blocks, with its constants and types.  No module file: include it
! among the declarations of a program unit, after the intrinsic module,
!
!     use, intrinsic :: iso_c_binding
!     implicit none
!     include 'vantrel.f03'
!
! and link with -lvantrel.  (gfortran's -Wextra warns of every constant here
! that a program leaves unused; -Wno-unused-parameter silences it.)  Every function returns a status, VANTREL_OK (0)
! or one of the codes below; vantrel_strerror gives its text as a C string
! (a type(c_ptr) to a NUL-terminated array of characters).  Strings passed
! in (file names) must end with c_null_char:  trim(name)//c_null_char.
!
! The cutoff of (l, beta, K) at a threshold eps is the smallest
! x = ln(beta S_K(chi)) at which l Phi_l^beta reaches eps; D = d(r Phi)/dchi
! there, r = S_K(chi) = exp(x)/beta.  K = -1 open, 0 flat, +1 closed (a
! table has no flat part).
!
! vantrel_phi gives the function itself, Phi_l^beta(chi) and dPhi/dchi, at
! one point (K = -1, 0 flat, +1); vantrel_phi_grid every multipole of a list
! on a grid of chi at one (beta, K), and vantrel_phi_grid_from the same with
! each multipole wanted only from a chi on.  Their arrays phi and dphi are one
! row of nchi values per multipole in C, that is phi(nchi, nl) in Fortran:
! phi(j, i) = Phi_{ls(i)}(chis(j)).  dphi and chi_cut may be left out: pass
! c_null_ptr, or c_loc of an array declared with the target attribute.

  ! The interface's version (vantrel.h): a minor version adds functions.
  integer(c_int), parameter :: VANTREL_VERSION_MAJOR = 1
  integer(c_int), parameter :: VANTREL_VERSION_MINOR = 3

  ! Statuses (the enum of vantrel.h).
  enum, bind(c)
    enumerator :: VANTREL_OK = 0
    enumerator :: VANTREL_ENULL = 1
    enumerator :: VANTREL_EL = 2
    enumerator :: VANTREL_EBETA = 3
    enumerator :: VANTREL_EK = 4
    enumerator :: VANTREL_EEPS = 5
    enumerator :: VANTREL_ENOMODE = 6
    enumerator :: VANTREL_ENOCROSSING = 7
    enumerator :: VANTREL_ERANGE = 8
    enumerator :: VANTREL_EOPEN = 9
    enumerator :: VANTREL_EIO = 10
    enumerator :: VANTREL_EFORMAT = 11
    enumerator :: VANTREL_ENOMEM = 12
    enumerator :: VANTREL_EREFUSED = 13
    enumerator :: VANTREL_EINTERNAL = 14
    enumerator :: VANTREL_ECHI = 15
    enumerator :: VANTREL_EARG = 16
    enumerator :: VANTREL_ECANCELED = 17
    enumerator :: VANTREL_ENOCUTOFF = 18
  end enum

  ! Threshold kinds: l |Phi| reaches eps (LPHI), |Phi| reaches phimin (PHI);
  ! of vantrel_phi_grid and of the *_threshold and *_point cutoffs.
  enum, bind(c)
    enumerator :: VANTREL_THRESHOLD_NONE = 0
    enumerator :: VANTREL_THRESHOLD_LPHI = 1
    enumerator :: VANTREL_THRESHOLD_PHI = 2
  end enum

  ! The exact cutoff's domain, and the table's threshold.
  integer(c_int), parameter :: VANTREL_L_MIN = 1
  integer(c_int), parameter :: VANTREL_L_MAX = 9506
  real(c_double), parameter :: VANTREL_BETA_MIN = 1d-4
  real(c_double), parameter :: VANTREL_BETA_MAX = 1d10
  real(c_double), parameter :: VANTREL_EPS_MIN = 1d-30
  real(c_double), parameter :: VANTREL_EPS_MAX = 1d-3
  real(c_double), parameter :: VANTREL_EPS_TABLE = 1d-6
  real(c_double), parameter :: VANTREL_MODE_TOLERANCE = 1d-9
  ! The function's domain: l from 0.
  integer(c_int), parameter :: VANTREL_PHI_L_MAX = 10000

  ! Phi_l^beta(chi), dPhi/dchi and the estimated bound on the error of Phi.
  type, bind(c) :: vantrel_phi_t
    real(c_double) :: phi
    real(c_double) :: dphi
    real(c_double) :: err
  end type vantrel_phi_t

  ! A cutoff: x, D, and err, the estimated |error| of x.
  type, bind(c) :: vantrel_cutoff_t
    real(c_double) :: x
    real(c_double) :: D
    real(c_double) :: err
  end type vantrel_cutoff_t

  ! A cutoff in chi as well: chi and its estimated error, r = S_K(chi),
  ! Phi and dPhi/dchi there.
  type, bind(c) :: vantrel_cutoff_point_t
    real(c_double) :: x
    real(c_double) :: D
    real(c_double) :: err
    real(c_double) :: chi
    real(c_double) :: chi_err
    real(c_double) :: r
    real(c_double) :: phi
    real(c_double) :: dphi
  end type vantrel_cutoff_point_t

  ! The header of a table (records 1 to 6, and nbeta derived).
  type, bind(c) :: vantrel_table_header_t
    integer(c_int) :: ltop
    real(c_double) :: betamax
    real(c_double) :: betamin
    real(c_double) :: nperfold
    integer(c_int) :: nintbeta
    integer(c_int) :: nl
    integer(c_int) :: nbeta
  end type vantrel_table_header_t

  ! The domain and threshold above as the library gives them (vantrel_domain).
  type, bind(c) :: vantrel_domain_t
    integer(c_int) :: l_min
    integer(c_int) :: l_max
    real(c_double) :: beta_min
    real(c_double) :: beta_max
    real(c_double) :: eps_min
    real(c_double) :: eps_max
    real(c_double) :: eps_table
  end type vantrel_domain_t

  interface
    ! Phi_l^beta(chi) and dPhi/dchi at one point (K = -1, 0, +1).
    integer(c_int) function vantrel_phi(l, beta, K, chi, out) bind(c, name='vantrel_phi')
      import :: c_int, c_double, vantrel_phi_t
      integer(c_int), value :: l, K
      real(c_double), value :: beta, chi
      type(vantrel_phi_t), intent(out) :: out
    end function vantrel_phi

    ! Every multipole of ls on every chi of chis: phi(j + nchi i) (C order:
    ! one row of nchi per multipole, so phi(1:nchi, 1:nl) in Fortran);
    ! dphi and chi_cut are c_loc of arrays, or c_null_ptr.
    integer(c_int) function vantrel_phi_grid(beta, K, nl, ls, nchi, chis, phi, dphi, threshold_kind, &
                                             threshold, chi_cut, threads) bind(c, name='vantrel_phi_grid')
      import :: c_int, c_double, c_size_t, c_ptr
      real(c_double), value :: beta, threshold
      integer(c_int), value :: K, threshold_kind, threads
      integer(c_size_t), value :: nl, nchi
      integer(c_int), intent(in) :: ls(*)
      real(c_double), intent(in) :: chis(*)
      real(c_double), intent(out) :: phi(*)
      type(c_ptr), value :: dphi, chi_cut
    end function vantrel_phi_grid

    ! The same with row i wanted only from chi_from(i) on (nl entries; NaN:
    ! the whole row): phi and dphi are 0 below it and not computed, the
    ! other values vantrel_phi_grid's within the accuracy.  Since 1.3.
    integer(c_int) function vantrel_phi_grid_from(beta, K, nl, ls, nchi, chis, phi, dphi, threshold_kind, &
        threshold, chi_cut, threads, chi_from) bind(c, name='vantrel_phi_grid_from')
      import :: c_int, c_double, c_size_t, c_ptr
      real(c_double), value :: beta, threshold
      integer(c_int), value :: K, threshold_kind, threads
      integer(c_size_t), value :: nl, nchi
      integer(c_int), intent(in) :: ls(*)
      real(c_double), intent(in) :: chis(*), chi_from(*)
      real(c_double), intent(out) :: phi(*)
      type(c_ptr), value :: dphi, chi_cut
    end function vantrel_phi_grid_from

    ! The exact cutoff of (l, beta, K) at threshold eps.
    integer(c_int) function vantrel_cutoff(l, beta, K, eps, out) bind(c, name='vantrel_cutoff')
      import :: c_int, c_double, vantrel_cutoff_t
      integer(c_int), value :: l, K
      real(c_double), value :: beta, eps
      type(vantrel_cutoff_t), intent(out) :: out
    end function vantrel_cutoff

    ! n exact cutoffs on all cores; the status of the first point that failed.
    integer(c_int) function vantrel_cutoffs(n, l, beta, K, eps, out) bind(c, name='vantrel_cutoffs')
      import :: c_int, c_double, c_size_t, vantrel_cutoff_t
      integer(c_size_t), value :: n
      integer(c_int), intent(in) :: l(*), K(*)
      real(c_double), intent(in) :: beta(*)
      real(c_double), value :: eps
      type(vantrel_cutoff_t), intent(out) :: out(*)
    end function vantrel_cutoffs

    ! The same, with every point's status.
    integer(c_int) function vantrel_cutoffs_status(n, l, beta, K, eps, out, status) &
        bind(c, name='vantrel_cutoffs_status')
      import :: c_int, c_double, c_size_t, vantrel_cutoff_t
      integer(c_size_t), value :: n
      integer(c_int), intent(in) :: l(*), K(*)
      real(c_double), intent(in) :: beta(*)
      real(c_double), value :: eps
      type(vantrel_cutoff_t), intent(out) :: out(*)
      integer(c_int), intent(out) :: status(*)
    end function vantrel_cutoffs_status

    ! The exact cutoff at a threshold of a kind (VANTREL_THRESHOLD_LPHI or _PHI).
    integer(c_int) function vantrel_cutoff_threshold(l, beta, K, kind, threshold, out) &
        bind(c, name='vantrel_cutoff_threshold')
      import :: c_int, c_double, vantrel_cutoff_t
      integer(c_int), value :: l, K, kind
      real(c_double), value :: beta, threshold
      type(vantrel_cutoff_t), intent(out) :: out
    end function vantrel_cutoff_threshold

    ! n cutoffs, point i at threshold(1 + (i-1)*stride) (stride 0: one for
    ! all), on threads threads (0: vantrel_default_threads()).
    integer(c_int) function vantrel_cutoffs_threshold(n, l, beta, K, kind, threshold, stride, &
        threads, out, status) bind(c, name='vantrel_cutoffs_threshold')
      import :: c_int, c_double, c_size_t, vantrel_cutoff_t
      integer(c_size_t), value :: n, stride
      integer(c_int), intent(in) :: l(*), K(*)
      real(c_double), intent(in) :: beta(*), threshold(*)
      integer(c_int), value :: kind, threads
      type(vantrel_cutoff_t), intent(out) :: out(*)
      integer(c_int), intent(out) :: status(*)
    end function vantrel_cutoffs_threshold

    integer(c_int) function vantrel_cutoff_point(l, beta, K, kind, threshold, out) &
        bind(c, name='vantrel_cutoff_point')
      import :: c_int, c_double, vantrel_cutoff_point_t
      integer(c_int), value :: l, K, kind
      real(c_double), value :: beta, threshold
      type(vantrel_cutoff_point_t), intent(out) :: out
    end function vantrel_cutoff_point

    integer(c_int) function vantrel_cutoff_points(n, l, beta, K, kind, threshold, stride, &
        threads, out, status) bind(c, name='vantrel_cutoff_points')
      import :: c_int, c_double, c_size_t, vantrel_cutoff_point_t
      integer(c_size_t), value :: n, stride
      integer(c_int), intent(in) :: l(*), K(*)
      real(c_double), intent(in) :: beta(*), threshold(*)
      integer(c_int), value :: kind, threads
      type(vantrel_cutoff_point_t), intent(out) :: out(*)
      integer(c_int), intent(out) :: status(*)
    end function vantrel_cutoff_points

    ! The threads a batch takes when asked for 0 (an unsigned int in C).
    integer(c_int) function vantrel_default_threads() bind(c, name='vantrel_default_threads')
      import :: c_int
    end function vantrel_default_threads

    ! Opens a table file: table receives the handle (type(c_ptr)).
    integer(c_int) function vantrel_table_open(path, table) bind(c, name='vantrel_table_open')
      import :: c_int, c_char, c_ptr
      character(kind=c_char), intent(in) :: path(*)
      type(c_ptr), intent(out) :: table
    end function vantrel_table_open

    subroutine vantrel_table_close(table) bind(c, name='vantrel_table_close')
      import :: c_ptr
      type(c_ptr), value :: table
    end subroutine vantrel_table_close

    ! The cutoff at (l, beta, K) interpolated from the table.
    integer(c_int) function vantrel_table_cutoff(table, l, beta, K, out) &
        bind(c, name='vantrel_table_cutoff')
      import :: c_int, c_double, c_ptr, vantrel_cutoff_t
      type(c_ptr), value :: table
      integer(c_int), value :: l, K
      real(c_double), value :: beta
      type(vantrel_cutoff_t), intent(out) :: out
    end function vantrel_table_cutoff

    ! n table queries, every point's status.
    integer(c_int) function vantrel_table_cutoffs(table, n, l, beta, K, out, status) &
        bind(c, name='vantrel_table_cutoffs')
      import :: c_int, c_double, c_size_t, c_ptr, vantrel_cutoff_t
      type(c_ptr), value :: table
      integer(c_size_t), value :: n
      integer(c_int), intent(in) :: l(*), K(*)
      real(c_double), intent(in) :: beta(*)
      type(vantrel_cutoff_t), intent(out) :: out(*)
      integer(c_int), intent(out) :: status(*)
    end function vantrel_table_cutoffs

    integer(c_int) function vantrel_table_header(table, header) bind(c, name='vantrel_table_header')
      import :: c_int, c_ptr, vantrel_table_header_t
      type(c_ptr), value :: table
      type(vantrel_table_header_t), intent(out) :: header
    end function vantrel_table_header

    ! The index-th multipole of the table, 0 <= index < nl.
    integer(c_int) function vantrel_table_multipole(table, index, l) &
        bind(c, name='vantrel_table_multipole')
      import :: c_int, c_ptr
      type(c_ptr), value :: table
      integer(c_int), value :: index
      integer(c_int), intent(out) :: l
    end function vantrel_table_multipole

    ! The stored series of multipole l in geometry K: n values each in beta,
    ! x and D, arrays that belong to the table (c_f_pointer them).
    integer(c_int) function vantrel_table_series(table, l, K, n, beta, x, D) &
        bind(c, name='vantrel_table_series')
      import :: c_int, c_size_t, c_ptr
      type(c_ptr), value :: table
      integer(c_int), value :: l, K
      integer(c_size_t), intent(out) :: n
      type(c_ptr), intent(out) :: beta, x, D
    end function vantrel_table_series

    ! Writes the program's table for lmax and ketamax.
    integer(c_int) function vantrel_write_table(lmax, ketamax, path) bind(c, name='vantrel_write_table')
      import :: c_int, c_char
      integer(c_int), value :: lmax, ketamax
      character(kind=c_char), intent(in) :: path(*)
    end function vantrel_write_table

    integer(c_int) function vantrel_write_table_report(lmax, ketamax, path, solver_reports) &
        bind(c, name='vantrel_write_table_report')
      import :: c_int, c_char, c_long
      integer(c_int), value :: lmax, ketamax
      character(kind=c_char), intent(in) :: path(*)
      integer(c_long), intent(out) :: solver_reports
    end function vantrel_write_table_report

    ! The same, stopped (VANTREL_ECANCELED, an older file kept) once the
    ! integer(c_int) that cancel points to becomes non-zero; cancel may be
    ! c_null_ptr.  Since 1.2.
    integer(c_int) function vantrel_write_table_cancellable(lmax, ketamax, path, solver_reports, &
        cancel) bind(c, name='vantrel_write_table_cancellable')
      import :: c_int, c_char, c_long, c_ptr
      integer(c_int), value :: lmax, ketamax
      character(kind=c_char), intent(in) :: path(*)
      integer(c_long), intent(out) :: solver_reports
      type(c_ptr), value :: cancel
    end function vantrel_write_table_cancellable

    ! The text of a status, and the library's version: C strings.
    type(c_ptr) function vantrel_strerror(status) bind(c, name='vantrel_strerror')
      import :: c_int, c_ptr
      integer(c_int), value :: status
    end function vantrel_strerror

    type(c_ptr) function vantrel_version() bind(c, name='vantrel_version')
      import :: c_ptr
    end function vantrel_version

    integer(c_int) function vantrel_domain(domain) bind(c, name='vantrel_domain')
      import :: c_int, vantrel_domain_t
      type(vantrel_domain_t), intent(out) :: domain
    end function vantrel_domain
  end interface
